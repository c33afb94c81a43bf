# The proxies of libwexacli (object proxy, resource, element), their tests and
# fuzz targets; included by CMakeLists.txt. The client-side service, the
# registry view and the client entry come from service.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/service.cmake OPTIONAL)
