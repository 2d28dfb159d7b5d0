#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and `make run`
# need, only when one of them is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  # A faster linker for the large test and bench programs.
  lld
  libboost-dev libboost-system-dev libboost-thread-dev libboost-filesystem-dev
  libboost-locale-dev libboost-date-time-dev libboost-regex-dev
  libcrypto++-dev libssl-dev openssl libcurl4-openssl-dev
  libsqlite3-dev sqlite3 zlib1g-dev libminizip-dev
  libtiff-dev libgeotiff-dev libminiupnpc-dev rapidjson-dev
  libwxgtk3.2-dev libgtk-3-dev libglib2.0-dev libcairo2-dev libjpeg-dev libpng-dev
  libgtest-dev libgmock-dev
  # Tests: GIO's MIME guesses read the shared MIME database; the crypto and
  # linking tests call the openssl tool (above); a private X server for
  # anything that needs a display.
  shared-mime-info
  xvfb xauth procps
  # The tray's window tests find and click its windows, on a display of their
  # own whose window manager has a notification area, and read its pixels.
  xdotool icewm imagemagick x11-utils
  # The HTTP client's proxy tests run their own tinyproxy.
  tinyproxy
  # `make run` reports the agent's listening ports with ss, reads its
  # configuration files and tries its ports with python3 (below), and asks
  # the display whether it answers with xdpyinfo (x11-utils, above).
  iproute2
  # The local server's tests talk to it with curl.
  curl
  # The page server's browser tests run headless Chromium, which trusts the
  # tests' certificate authority through an NSS database made with certutil.
  chromium libnss3-tools
  # The archive tests read every archive they make with unzip and zipinfo,
  # python3's zipfile and 7-Zip; the archive benchmark compares with zip.
  unzip zip 7zip python3
  # The download benchmark compares with curl and aria2c.
  aria2
  # The clock tests move the agent's own wall clock with libfaketime.
  faketime libfaketime
  # The format check holds every source file to .clang-format.
  clang-format
)

# The cloud client's tests run a service on Node.js (20 or later) whose
# packages npm installs from the lockfile during the build. Node and npm come
# with the machine; only their presence is checked here.
for tool in node npm; do
  command -v "$tool" >/dev/null || echo "warning: $tool not found: the cloud client's tests need Node.js and npm" >&2
done

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
