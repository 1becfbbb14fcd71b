# Sourced by scripts/run and scripts/test: installs the Debian packages the
# build needs, or says which apt line to run when not root.
VELL_PACKAGES=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev libplist-dev
  qt6-base-dev librsvg2-bin
  libavcodec-dev libavutil-dev libswscale-dev libx264-dev libturbojpeg0-dev
  usbmuxd iproute2
  xvfb dbus-daemon libxcb1-dev libxcb-xtest0-dev libdbus-1-dev
)

vell_install_deps() {
  local missing=()
  local p
  for p in "${VELL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages. Run:"
    echo "  sudo apt-get install ${missing[*]}"
    return 1
  fi
}
