#!/usr/bin/env bash
# The Debian packages as an administrator meets them: cpack builds larkspan-server and
# larkspan-console from an existing build folder, dpkg installs them, the unit passes
# systemd-analyze verify, the installed larkspand runs as the service's user with a copy of the
# sample settings on free ports and takes one message that curl then fetches, and dpkg removes
# and purges the packages again, leaving no server running. It starts no service through
# systemd, so it runs where systemd does not (CI, containers).
#
# Usage: tests/packaging/test_packages.sh [BUILD_FOLDER]   (default: build)
# Needs root, or sudo; without either it says so and skips. It changes the machine (packages,
# the larkspan user, /etc/larkspan, /var/lib/larkspan), so it refuses to run where
# larkspan-server is already installed, and takes back what it made.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo=(sudo -n)
else
  echo "test_packages: skipped: installing packages needs root or sudo"
  exit 0
fi
if dpkg-query -W -f='${Status}' larkspan-server 2>/dev/null | grep -q "ok installed"; then
  echo "test_packages: skipped: larkspan-server is installed on this machine; this test would remove it"
  exit 0
fi

step() { echo "test_packages: $*"; }
fail() { echo "test_packages: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/larkspan-packages.XXXXXX)
server_pid=""
had_user=false
getent passwd larkspan >/dev/null && had_user=true
had_state=false
[ -e /var/lib/larkspan ] && had_state=true

cleanup() {
  set +e
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    "${sudo[@]}" kill -TERM "$server_pid"
    for _ in $(seq 1 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  # Installed, or removed with its configuration left: purged either way.
  case "$(dpkg-query -W -f='${Status}' larkspan-server 2>/dev/null)" in
    "" | *not-installed) ;;
    *) "${sudo[@]}" dpkg -P larkspan-console larkspan-server >/dev/null 2>&1 ;;
  esac
  # What the packages leave on purge (the mail and the user), when this test made them.
  $had_state || "${sudo[@]}" rm -rf /var/lib/larkspan
  if ! $had_user && getent passwd larkspan >/dev/null; then
    "${sudo[@]}" deluser --quiet --system larkspan >/dev/null 2>&1
  fi
  "${sudo[@]}" rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Every installed server on this machine: the processes running /usr/bin/larkspand.
installed_servers() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    case "$("${sudo[@]}" readlink "$exe" 2>/dev/null)" in
      /usr/bin/larkspand | "/usr/bin/larkspand (deleted)") echo "${exe//[!0-9]/}" ;;
    esac
  done
}

step "building the packages"
cmake --build "$build" -j"$(nproc)" --target larkspand larkspanctl larkspan >/dev/null
(cd "$build" && cpack -G DEB -B "$work/debs" >/dev/null)
server_deb=$(ls "$work"/debs/larkspan-server_*.deb)
console_deb=$(ls "$work"/debs/larkspan-console_*.deb)
ls -l "$server_deb" "$console_deb"

# The server package is for boxes without a desktop: no Qt Widgets, no Qt GUI.
depends=$(dpkg-deb -f "$server_deb" Depends)
echo "larkspan-server depends on: $depends"
case "$depends" in
  *libqt6widgets* | *libqt6gui*) fail "larkspan-server depends on a desktop library" ;;
esac
# The mailbox index's library comes in through dpkg-shlibdeps.
case "$depends" in
  *libsqlite3-0*) ;;
  *) fail "larkspan-server does not depend on libsqlite3-0" ;;
esac
contents=$(dpkg-deb -c "$server_deb")
for path in ./usr/bin/larkspand ./usr/bin/larkspanctl ./usr/lib/systemd/system/larkspand.service \
    ./usr/share/larkspan/larkspan.ini ./usr/share/larkspan/help/index.html \
    ./etc/logrotate.d/larkspan-server; do
  grep -q " $path\$" <<<"$contents" || fail "larkspan-server lacks $path"
done
contents=$(dpkg-deb -c "$console_deb")
for path in ./usr/bin/larkspan ./usr/share/applications/larkspan.desktop \
    ./usr/share/icons/hicolor/scalable/apps/larkspan.svg; do
  grep -q " $path\$" <<<"$contents" || fail "larkspan-console lacks $path"
done

step "installing them"
if ! "${sudo[@]}" dpkg -i "$server_deb" "$console_deb"; then
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq --no-install-recommends
fi
dpkg-query -W -f='${Status}\n' larkspan-server larkspan-console | grep -c "install ok installed" \
  | grep -qx 2 || fail "the packages are not installed"
getent passwd larkspan >/dev/null || fail "no user larkspan"
[ "$(stat -c '%U %a' /etc/larkspan/larkspan.ini)" = "larkspan 600" ] \
  || fail "/etc/larkspan/larkspan.ini: $(stat -c '%U %a' /etc/larkspan/larkspan.ini)"
for folder in /etc/larkspan /var/lib/larkspan/mail /var/log/larkspan; do
  [ "$(stat -c %U "$folder")" = larkspan ] || fail "$folder does not belong to larkspan"
done
[ -z "$(installed_servers)" ] || fail "installing started a server"

if command -v systemd-analyze >/dev/null; then
  step "systemd-analyze verify larkspand.service"
  report=$(systemd-analyze verify /usr/lib/systemd/system/larkspand.service 2>&1) \
    || fail "systemd-analyze verify: $report"
  if grep -q "larkspand.service:" <<<"$report"; then fail "systemd-analyze verify: $report"; fi
else
  step "systemd-analyze is not installed: the unit is not verified"
fi
if command -v logrotate >/dev/null; then
  "${sudo[@]}" logrotate -d /etc/logrotate.d/larkspan-server >/dev/null 2>&1 \
    || fail "logrotate does not accept /etc/logrotate.d/larkspan-server"
fi

step "running the installed larkspand as larkspan with a copy of the sample settings"
pop3=$(free_port)
smtp=$(free_port)
run_dir="$work/run"
"${sudo[@]}" install -d -o larkspan -g larkspan -m 0750 "$run_dir"
"${sudo[@]}" chmod 0755 "$work"
ini="$run_dir/larkspan.ini"
"${sudo[@]}" install -o larkspan -g larkspan -m 0600 /etc/larkspan/larkspan.ini "$ini"
as_larkspan=("${sudo[@]}" setpriv --reuid=larkspan --regid=larkspan --init-groups)
as_larkspan() { "${as_larkspan[@]}" "$@"; }
ctl() { as_larkspan /usr/bin/larkspanctl "-c:$ini" "$@"; }
# start_server SETTINGS SMTP_PORT OUTPUT: the installed larkspand as larkspan in the background
# (server_pid), until it says that it listens. Started here, not in a subshell of its own, so
# that server_pid is the server's process (or sudo's, which passes signals on) and a child of
# this shell.
start_server() {
  "${as_larkspan[@]}" /usr/bin/larkspand "-c:$1" >"$3" 2>&1 &
  server_pid=$!
  local _
  for _ in $(seq 1 300); do
    grep -q "<SMTP> Server started on port $2." "$3" && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the installed server on $1 did not start: $(cat "$3")"
}
pop3s=$(free_port)
smtps=$(free_port)
"${sudo[@]}" grep -qx "SmtpsPort=465" "$ini" && "${sudo[@]}" grep -qx "Pop3sPort=995" "$ini" \
  || fail "the sample settings do not turn the TLS ports on"
"${sudo[@]}" grep -qx "ImapPort=143" "$ini" && "${sudo[@]}" grep -qx "ImapsPort=993" "$ini" \
  || fail "the sample settings do not turn the IMAP ports on: $("${sudo[@]}" cat "$ini")"
ctl set Port "$pop3" >/dev/null
ctl set SmtpPort "$smtp" >/dev/null
ctl set Pop3sPort "$pop3s" >/dev/null
ctl set SmtpsPort "$smtps" >/dev/null
ctl set ImapPort "$(free_port)" >/dev/null
ctl set ImapsPort "$(free_port)" >/dev/null
ctl domain add office.test >/dev/null
echo 'Package-Test-7' | ctl user add carol --password-stdin >/dev/null
start_server "$ini" "$smtp" "$work/larkspand.out"

step "one message sent with swaks and fetched with curl"
swaks --server "127.0.0.1:$smtp" --from sam@example.org --to carol@office.test \
  --header "Subject: Packaged" --body "Hello from the package test." >"$work/swaks.out" \
  || fail "swaks: $(cat "$work/swaks.out")"
fetched=""
for _ in $(seq 1 100); do
  fetched=$(curl -sS --max-time 20 --user carol:Package-Test-7 "pop3://127.0.0.1:$pop3/1" 2>&1) \
    && break
  sleep 0.1
done
grep -q "Hello from the package test." <<<"$fetched" || fail "curl fetched: $fetched"
# The same message over POP3 with TLS, from the certificate the server made for itself.
fetched=$(curl -sS --max-time 20 --insecure --user carol:Package-Test-7 "pop3s://127.0.0.1:$pop3s/1" 2>&1)
grep -q "Hello from the package test." <<<"$fetched" || fail "curl fetched over pop3s: $fetched"
key_mode=$("${sudo[@]}" stat -c '%U %a' "$run_dir/larkspan-tls.key" 2>&1)
[ "$key_mode" = "larkspan 600" ] || fail "the made TLS key: $key_mode"
# The sample's folders: the mail under /var/lib/larkspan, the log under /var/log/larkspan.
for path in /var/lib/larkspan/mail/carol /var/log/larkspan/larkmail.log; do
  [ "$(stat -c %U "$path" 2>&1)" = larkspan ] || fail "$path: $(stat -c %U "$path" 2>&1)"
done
# Root reloads the service user's server, as logrotate and systemctl reload do.
"${sudo[@]}" /usr/bin/larkspanctl "-c:$ini" reload | grep -q "Settings reloaded" \
  || fail "larkspanctl reload"

"${sudo[@]}" kill -TERM "$server_pid"
wait "$server_pid" || fail "the installed server did not stop cleanly"
server_pid=""

# A server started by hand on the package's own settings: removing the package ends it.
step "removing the packages while a server runs on /etc/larkspan/larkspan.ini"
for key in Port Pop3sPort SmtpsPort ImapPort ImapsPort; do
  as_larkspan /usr/bin/larkspanctl -c:/etc/larkspan/larkspan.ini set "$key" "$(free_port)" >/dev/null
done
smtp=$(free_port)
as_larkspan /usr/bin/larkspanctl -c:/etc/larkspan/larkspan.ini set SmtpPort "$smtp" >/dev/null
start_server /etc/larkspan/larkspan.ini "$smtp" "$work/service.out"
"${sudo[@]}" dpkg -r larkspan-console larkspan-server >/dev/null
# A process that has ended but is not reaped yet has no program any more.
for _ in $(seq 1 100); do
  "${sudo[@]}" readlink "/proc/$server_pid/exe" >/dev/null 2>&1 || break
  sleep 0.1
done
"${sudo[@]}" readlink "/proc/$server_pid/exe" >/dev/null 2>&1 && fail "dpkg -r left the server running"
wait "$server_pid" || fail "the server did not stop cleanly at the removal"
server_pid=""
[ ! -e /usr/bin/larkspand ] || fail "/usr/bin/larkspand is still there after dpkg -r"
[ -e /etc/logrotate.d/larkspan-server ] || fail "dpkg -r removed a configuration file"
"${sudo[@]}" dpkg -P larkspan-server >/dev/null
for path in /etc/larkspan /var/log/larkspan /etc/logrotate.d/larkspan-server; do
  [ ! -e "$path" ] || fail "$path is still there after dpkg -P"
done
[ -d /var/lib/larkspan/mail/carol ] || fail "dpkg -P removed the mail"
[ -z "$(installed_servers)" ] || fail "a server still runs after the removal"
step "passed"
