# Sourced by the tools: the Debian 12 packages the build, the tests and their
# outside peers need, and a function that installs the missing ones.

NX_BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config ccache mold python3
  libbotan-2-dev libpoco-dev nlohmann-json3-dev libasio-dev libp11-kit-dev
  libboost-serialization-dev libboost-system-dev
  libsqlite3-dev zlib1g-dev libsystemd-dev libdlt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

# Independent peers the tests talk to or check results with.
NX_TEST_PACKAGES=(
  tshark python3-scapy sqlite3 socat jq openssl iproute2 dlt-daemon dlt-tools
  softhsm2 strace python3-websockets curl python3-hypothesis faketime wrk
  stress-ng
)

# What tools/run starts beside the platform: the log daemon its programs log
# to remotely, dlt-receive to read that log, openssl for the update demo's
# key pair and iproute2 for netmgmtd's network namespace.
NX_RUN_PACKAGES=(
  dlt-daemon dlt-tools openssl iproute2
)

# The load generator of the HTTP benchmarks, and callgrind for the REST
# server's instructions per request (tools/bench).
NX_BENCH_PACKAGES=(
  wrk valgrind
)

# The coverage build's report (tools/coverage).
NX_COVERAGE_PACKAGES=(
  gcovr
)

# The libFuzzer build (tools/fuzz): clang with its fuzzer runtime, and
# llvm-16 for the llvm-symbolizer of the same version, which the sanitizer
# runtime looks for to name the source lines of a crash.
NX_FUZZ_PACKAGES=(
  clang-16 libclang-rt-16-dev llvm-16
)

nx_missing_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  echo "${missing[@]}"
}

nx_install_packages() {
  local missing
  missing=$(nx_missing_packages "$@")
  if [ -z "$missing" ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: missing Debian packages: $missing" >&2
    echo "install them with: sudo apt-get install $missing" >&2
    return 1
  fi
  echo "installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  # tshark asks whether non-root users may capture; the default answer is fine.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections 2>/dev/null || true
  # A new machine often runs unattended upgrades at first boot: wait for their
  # lock instead of failing the run.
  local wait_lock=(-o DPkg::Lock::Timeout=600)
  apt-get "${wait_lock[@]}" update -q >/dev/null
  # shellcheck disable=SC2086
  apt-get "${wait_lock[@]}" install -y -q --no-install-recommends $missing >/dev/null
}
