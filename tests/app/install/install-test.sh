#!/usr/bin/env bash
# install <build dir> <source dir>: `cmake --install` into a DESTDIR; the
#   files are where the desktop looks, point into the installed bundle, and
#   pass desktop-file-validate and appstreamcli.
# package <build dir> <source dir>: `cpack -G DEB`; the package holds the same
#   tree and depends on exactly scripts/runtime-packages.
set -u
mode=${1:?} build=${2:?} source=${3:?}
work=$(mktemp -d "$build/install-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The tree below <root>/usr as both the install and the package lay it out.
check_tree() {
  local root=$1 usr=$1/usr id=at.halvorn.Corvane
  local bundle=$usr/lib/corvane/Corvane.app
  for program in MacOS/Corvane PlugIns/corvane-share PlugIns/corvane-intents \
                 MacOS/Updater.app/Contents/MacOS/Updater MacOS/respawnd.app/Contents/MacOS/respawnd \
                 XPCServices/CorvaneShortcutsService.xpc/Contents/MacOS/CorvaneShortcutsService; do
    [ -x "$bundle/Contents/$program" ] || fail "the bundle lacks $program"
  done
  [ -f "$bundle/Contents/Info.json" ] || fail "the bundle lacks Info.json"
  [ -f "$bundle/Contents/ManagedInstallation" ] || fail "the installed bundle is not marked as managed"
  for pair in corvane:MacOS/Corvane corvane-share:PlugIns/corvane-share corvane-intents:PlugIns/corvane-intents; do
    local name=${pair%%:*} target=${pair#*:}
    [ -L "$usr/bin/$name" ] || fail "bin/$name is not a launcher"
    [ "$(readlink -f "$usr/bin/$name")" = "$(readlink -f "$bundle/Contents/$target")" ] \
      || fail "bin/$name does not lead to Contents/$target"
  done
  local entry=$usr/share/applications/$id.desktop share=$usr/share/applications/$id.Share.desktop
  local service=$usr/share/dbus-1/services/$id.Intents.service
  grep -qx "Exec=/usr/bin/corvane %U" "$entry" || fail "the desktop entry does not start /usr/bin/corvane: $(grep Exec= "$entry")"
  grep -q "^MimeType=x-scheme-handler/zebcrvnmac;application/x-corvane-actions;" "$entry" || fail "the desktop entry lacks its types"
  grep -qx "Exec=/usr/bin/corvane-share %U" "$share" || fail "the share entry does not start /usr/bin/corvane-share"
  grep -qx "Exec=/usr/bin/corvane-intents --dbus" "$service" || fail "the bus service does not start /usr/bin/corvane-intents --dbus"
  grep -q 'pattern="\*.zebcvac"' "$usr/share/mime/packages/$id.xml" || fail "the file type is missing"
  desktop-file-validate "$entry" "$share" || fail "desktop-file-validate refused the entries"
  appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli refused the metainfo"
  if [ -d "$build/Corvane.app/Contents/Resources/icons/hicolor" ]; then
    [ -n "$(find "$usr/share/icons/hicolor" -name "$id.*" 2>/dev/null)" ] || fail "the icons are not under share/icons/hicolor"
  fi
  grep -rq "$build\|$work" "$usr/share" && fail "a desktop file names the build or staging folder"
  return 0
}

case $mode in
install)
  DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "cmake --install failed"; }
  check_tree "$work/root"
  ;;
package)
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/log" 2>&1) \
    || { cat "$work/log" >&2; fail "cpack failed"; }
  deb=$(ls "$work"/out/*.deb 2>/dev/null | head -n 1)
  if [ -z "$deb" ]; then
    fail "cpack made no .deb"
  else
    want=$(grep -E '^[a-z0-9]' "$source/scripts/runtime-packages" | paste -sd, - | sed 's/,/, /g')
    got=$(dpkg-deb -f "$deb" Depends)
    [ "$got" = "$want" ] || fail "the package depends on '$got', not on '$want'"
    mkdir -p "$work/root"
    dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb cannot unpack the package"
    check_tree "$work/root"
  fi
  ;;
*) echo "usage: $0 install|package <build dir> <source dir>" >&2; exit 2 ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "install-test $mode: passed"
