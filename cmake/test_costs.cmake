# Seconds that the longest test entries took in a cold 2-core CI run
# (the suites of ten seconds or more; fuzz replays may be listed too). ctest
# starts the entries of highest COST first; a fresh build folder has no
# timings of its own, so without these it starts them in the order the
# folders list them, and one of the longest could start last and run on alone
# while the other core idles. After a run ctest keeps its own timings
# (Testing/Temporary/CTestCostData.txt) and goes by those instead. A stale or
# missing line changes only the order.
set(NX_TEST_COSTS
  "diagext_end_to_end_test:Diagext_end_to_end_test=59"
  "diagmand_test:Diagmand_dtc_test=43"
  "platwatchd_test:Platwatchd=35"
  "diagmand_test:Diagmand_uds_test=33"
  "svcbrokerd_access_test:Decisions/Svcbrokerd_access=26"
  "sfw_discovery_test:SdTwoNodes=22"
  "restsrv_test:HttpWire=21"
  "svcbrokerd_test:Families/Svcbrokerd_two_hosts=21"
  "sfw_media_example_test:Mapping_example=19"
  "healthd_test:Main_loop=19"
  "tlssock_test:Tls_drop=18"
  "dm_dcm_test:Dcm_test=15"
  "dm_doip_test:Doip_loopback=14"
  "wexasrv_test:Registration=13"
  "wexasrv_test:SubscriberTest=13"
  "tlschan_test:Levels/Openssl_interop=13"
  "tlssock_nodrop_test:Tls_socket=12"
  "tlssock_test:Tls_socket=12"
  "dm_dcm_test:Next_request/Dcm_validated_test=11"
  "pkgmand_test:Pkgmand=11"
  "procstarter_test:Procstarter_lifecycle=11"
  "sfw_discovery_test:SdEngine=11"
  "comrt_test:Stream_stop=11"
  "tools_run_test:Modes/Tools_run=11"
)

# nx_test_cost(<out> <entry>): " COST <seconds>" for a listed entry, else "".
function(nx_test_cost out entry)
  set(cost "")
  foreach(item IN LISTS NX_TEST_COSTS)
    string(FIND "${item}" "=" at REVERSE)
    string(SUBSTRING "${item}" 0 ${at} name)
    if(name STREQUAL entry)
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${item}" ${at} -1 seconds)
      set(cost " COST ${seconds}")
      break()
    endif()
  endforeach()
  set(${out} "${cost}" PARENT_SCOPE)
endfunction()
