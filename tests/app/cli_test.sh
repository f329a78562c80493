#!/usr/bin/env bash
# server --help, --version, --config, --check-config and a wrong option: output and exit status;
# and a table of broken configurations, each run through --check-config and through a plain
# start, which must name the fault alike (start-up once, in one log entry) and end alike.
#   cli_test.sh SERVER_BINARY SOURCE_DIR     (TEST_DB_* for the passing --check-config)
set -euo pipefail
server=$(realpath "${1:?server binary}")
src=$(realpath "${2:?source folder}")
work=$(mktemp -d "${TMPDIR:-/tmp}/cli-test.XXXXXX")
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
free_port() { "$src/scripts/free-port.sh"; }
# run [VAR=VALUE...] -- ARGS...: the server in $work/run with a clean environment of its settings,
# PORT a free port unless given; output (standard output and error together) in $out, status in $status.
run() {
  local vars=()
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  status=0
  out=$(cd "$work/run" && env -u DBHOST -u DBPORT -u DBUSER -u DBPASS -u DBNAME -u SECRETKEY -u LISTENADDR \
    PORT="$(free_port)" "${vars[@]}" timeout 60 "$server" "$@" 2>&1) || status=$?
}
# expect NAME STATUS PATTERN ARGS...: the status and a line of the output matching the extended
# regular expression.
expect() {
  local name=$1 want=$2 pattern=$3; shift 3
  run -- "$@"
  [ "$status" = "$want" ] || fail "$name: exit status $status, want $want; output: $out"
  grep -qE -- "$pattern" <<<"$out" || fail "$name: no line matching '$pattern' in: $out"
}

mkdir -p "$work/run"
commit=unknown
if git -C "$src" rev-parse HEAD >/dev/null 2>&1; then commit='[0-9a-f]{7,}(-dirty)?'; fi
expect version 0 "^server [0-9]+\.[0-9]+\.[0-9]+ \(commit $commit\)$" --version
expect help 0 '^  --check-config ' --help
expect unknown 2 '^server: unknown option "--nope"; see server --help$' --nope
expect two-options 2 'one option at a time' --version --help
expect config-without-path 2 '^server: --config takes the path' --config
expect config-and-version 0 '^server [0-9]' --config nowhere.yaml --version

# A configuration whose every check passes but the database's (nothing listens on its port).
closed=$(free_port)
base() {
  rm -rf "$work/run" "$work/elsewhere"
  mkdir -p "$work/run/photos/selfie_attachment" "$work/run/photos/cuti" "$work/run/photos/ijin"
  printf 'x' >"$work/run/photos/notfound.jpg"
  [ -f "$work/key.pem" ] || openssl genrsa -traditional -out "$work/key.pem" 2048 2>/dev/null
  cp "$work/key.pem" "$work/run/key.pem"
  cat >"$work/run/config.yaml" <<YAML
DBuser: test
DBpass: test
DBhost: 127.0.0.1
DBport: "$closed"
DBname: mysql
secretkey: "k"
tokenExpiration: 60
privatekey: ./key.pem
document: ./photos/
clockInFolder: ./photos/selfie_attachment/
clockOutFolder: ./photos/selfie_attachment/
cutiFolder: ./photos/cuti/
ijinFolder: ./photos/ijin/
notFoundImage: ./photos/notfound.jpg
YAML
}
set_key() { sed -i "/^$1:/d" "$work/run/config.yaml"; echo "$1: $2" >>"$work/run/config.yaml"; }

# case_ NAME CHECK_STATUS START_STATUS PATTERN [VAR=VALUE...] [-- ARGS...]: on the folder as the
# lines before left it, --check-config ends with CHECK_STATUS and prints an ok, warn or FAIL
# line "PATTERN"; a start ends with START_STATUS and logs exactly one entry "server: PATTERN".
# Where only the database stops both (2), the fault is one start-up serves with.
case_() {
  local name=$1 check=$2 start=$3 pattern=$4 vars=() args=(); shift 4
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  [ $# -gt 0 ] && { shift; args=("$@"); }
  run "${vars[@]}" -- "${args[@]}" --check-config
  [ "$status" = "$check" ] || fail "$name: --check-config status $status, want $check; output: $out"
  grep -qE -- "^(ok|warn|FAIL) +$pattern" <<<"$out" || fail "$name: --check-config has no line '$pattern': $out"
  run "${vars[@]}" -- "${args[@]}"
  [ "$status" = "$start" ] || fail "$name: start-up status $status, want $start; output: $out"
  local count
  count=$(grep -cE -- "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} server: $pattern" <<<"$out" || true)
  [ "$count" = 1 ] || fail "$name: start-up logged '$pattern' $count times, want once: $out"
  grep -q 'for GraphQL playground' <<<"$out" && fail "$name: start-up went on to listen: $out"
  return 0
}

base; rm "$work/run/config.yaml"
case_ no-config 78 78 'config: no configuration file \(config\.yaml, .*\) in /'
base; printf 'logSQL: [true\n' >>"$work/run/config.yaml"
case_ yaml-error 78 78 'config: /.*/config\.yaml: error at line 16, column 1: '
base; cp "$work/run/config.yaml" "$work/run/config.json"
case_ two-files 2 2 'config: also in /.*, not read: config\.yaml \(config\.json comes first\)$'
base; echo 'DBpasword: x' >>"$work/run/config.yaml"
case_ unknown-key 2 2 'config: unknown key "dbpasword" in /.*/config\.yaml, ignored \(did you mean DBpass\?\)$'
base; echo 'port: 9000' >>"$work/run/config.yaml"
case_ port-in-the-file 2 2 'config: unknown key "port" .*PORT alone\)$'
base; set_key secretkey '""'
case_ empty-secret 78 78 'secretkey: empty: no token is issued or accepted'
base; set_key secretkeyFile ./secret
case_ secret-file-missing 78 78 'secretkeyFile: .*/secret.*: no token is issued or accepted until it can be read'
base; set_key secretkeyFile ./secret; echo s3cret >"$work/run/secret"
case_ secret-beside-its-file 2 2 'secretkey: ignored: the token secret is read from secretkeyFile'
base; set_key tokenExpiration sixty
case_ lifetime-no-number 2 2 'tokenExpiration: not a whole number \("sixty"\)'
base; set_key listenAddr '"127.0.0.1:8080"'
case_ listen-address-with-port 78 78 'settings: listenAddr: "127\.0\.0\.1:8080" is no address to listen on'
base; set_key ideAssets bogus
case_ setting-value-unknown 78 78 'settings: ideAssets: "bogus" is neither cdn nor embedded'
base; set_key fileThreads 1000
case_ file-threads-too-many 78 78 'settings: fileThreads: 1000 is more than 256'
base; set_key listenAddr 192.0.2.1
case_ listen-address-elsewhere 78 78 'listen: listen tcp 192\.0\.2\.1:[0-9]+: bind: cannot assign requested address'
base
case_ port-no-number 78 78 'listen: listen tcp: lookup tcp/notaport: unknown port' PORT=notaport
# A port another process holds.
held=$(free_port)
python3 -c 'import socket,sys,time; s=socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(300)' "$held" &
holder=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$held") 2>/dev/null && break; sleep 0.1; done
base; set_key listenAddr 127.0.0.1
case_ port-in-use 1 1 "listen: listen tcp 127\.0\.0\.1:$held: bind: address already in use" PORT="$held"
base; set_key adminAddr "\"127.0.0.1:$held\""
case_ admin-in-use 1 1 "adminAddr: listen tcp 127\.0\.0\.1:$held: bind: address already in use"
kill "$holder"; holder=
base; set_key adminAddr nowhere
case_ admin-no-address 78 78 'adminAddr: listen tcp: address nowhere: missing port in address'
base; set_key trustedDocuments ./trusted.json
case_ trusted-documents-missing 78 78 'trustedDocuments: .*trusted\.json'
base; rm "$work/run/key.pem"
case_ key-file-missing 2 2 'privatekey: \./key\.pem: cannot be read'
base; rmdir "$work/run/photos/selfie_attachment"; touch "$work/run/photos/selfie_attachment"
case_ selfie-folder-a-file 2 2 'document: \./photos/selfie_attachment: not a folder \(selfies are stored in '
base; mkdir "$work/run/photos/selfie_attachment/$(date +%Y%m)"; chmod 555 "$work/run/photos/selfie_attachment/$(date +%Y%m)"
if [ "$(id -u)" != 0 ]; then  # root writes anywhere
  case_ month-folder-read-only 2 2 "document: \./photos/selfie_attachment/$(date +%Y%m): not writable"
fi
base; rmdir "$work/run/photos/cuti"
case_ photo-folder-missing 2 2 'cutiFolder: \./photos/cuti/: no such folder'
base
case_ database-down 2 2 "database: .*\(DBhost=127\.0\.0\.1 DBport=$closed; check DBhost/DBport or start the database\)"
base; set_key DBsocket "$work/run/no.sock"
case_ database-socket-missing 2 2 "database: DBsocket \"$work/run/no\.sock\": no such file \(check DBsocket or start the database\)"
base; set_key DBsocket ./photos
case_ database-socket-no-socket 78 78 'database: DBsocket "\./photos": not a socket'
# --config names a file of any name elsewhere; the working directory stays where photos are.
base; mkdir "$work/elsewhere"; mv "$work/run/config.yaml" "$work/elsewhere/absensi.conf"
case_ config-option 2 2 "config: $work/elsewhere/absensi\.conf$" -- --config "$work/elsewhere/absensi.conf"
case_ config-option-folder 78 78 "config: no configuration file .* in $work/elsewhere" -- --config "$work/elsewhere"

if [ -n "${TEST_DB_HOST:-}" ]; then
  base
  sed -i -e "s|^DBhost: .*|DBhost: \"$TEST_DB_HOST\"|" -e "s|^DBport: .*|DBport: \"$TEST_DB_PORT\"|" \
    -e "s|^DBuser: .*|DBuser: \"$TEST_DB_USER\"|" -e "s|^DBpass: .*|DBpass: \"$TEST_DB_PASS\"|" "$work/run/config.yaml"
  expect all-good 0 "^ok   database: $TEST_DB_HOST:$TEST_DB_PORT/mysql$" --check-config
  grep -q -v '^ok ' <<<"$out" && fail "all-good: a line other than ok: $out"
  if [ -n "${TEST_DB_SOCKET:-}" ]; then
    set_key DBsocket "\"$TEST_DB_SOCKET\""
    expect socket-good 0 "^ok   database: $TEST_DB_SOCKET/mysql$" --check-config
    sed -i '/^DBsocket:/d' "$work/run/config.yaml"
  fi
  # The optional key table: its absence passes, and says what it costs.
  expect no-key-table 0 '^ok   t_idempotency_key: absent: the Idempotency-Key header is ignored \(db/schema.sql creates the table\)$' --check-config
  # A key file whose first block is no RSA private key.
  openssl genpkey -algorithm ed25519 -out "$work/run/key.pem" 2>/dev/null
  expect wrong-key 1 '^FAIL privatekey: ./key.pem: block "PRIVATE KEY", want "RSA PRIVATE KEY"$' --check-config
else
  echo "TEST_DB_HOST not set: the passing --check-config is skipped"
fi
# The photo store: settings it cannot use refuse the start; then the run's bucket.
base; set_key photoStore nfs
case_ photo-store-unknown 78 78 'settings: photoStore: "nfs" is neither folders nor s3'
base; set_key photoStore s3; set_key s3Endpoint ftp://store; set_key s3Bucket b
case_ bucket-endpoint-unusable 78 78 'photoStore: s3: endpoint must start with http:// or https://'
if [ -n "${TEST_S3_ENDPOINT:-}" ]; then
  bucket() {  # bucket SECRET: the run's bucket in place of the folders, and two photos in them
    base
    month="cli$$"
    mkdir -p "$work/run/photos/selfie_attachment/$month" "$work/run/photos/cuti/$month"
    printf 'in' >"$work/run/photos/selfie_attachment/$month/clockin_a.jpg"
    printf '%%PDF' >"$work/run/photos/cuti/$month/leave.pdf"
    set_key photoStore s3; set_key s3Endpoint "$TEST_S3_ENDPOINT"; set_key s3Bucket "$TEST_S3_BUCKET"
    set_key s3AccessKey "$TEST_S3_ACCESS_KEY"; set_key s3SecretKey "$1"
  }
  bucket "$TEST_S3_SECRET_KEY"
  run -- --check-config
  grep -qE "^ok   photoStore: s3 $TEST_S3_ENDPOINT bucket $TEST_S3_BUCKET \(region us-east-1, access key $TEST_S3_ACCESS_KEY, path style\)$" <<<"$out" ||
    fail "bucket: no passing photoStore line in: $out"
  if grep -q "$TEST_S3_SECRET_KEY" <<<"$out"; then fail "bucket: --check-config shows the secret"; fi
  if grep -q 'cutiFolder' <<<"$out"; then fail "bucket: the folders are checked although photos are in the bucket"; fi
  # Twice: the second run finds both photos there.
  expect upload 0 '^upload-photos: done: 2 photos, 2 uploaded \(6 bytes\), 0 already there, 0 conflicts, 0 failed' --upload-photos
  expect upload-again 0 '^upload-photos: done: 2 photos, 0 uploaded \(0 bytes\), 2 already there, 0 conflicts, 0 failed' --upload-photos
  # A store that refuses the keys: reported, the start goes on to the database (down here).
  bucket not-the-secret
  case_ bucket-refused 2 2 'photoStore: s3 .*: s3: HEAD: 403'
  if grep -q 'not-the-secret' <<<"$out"; then fail "bucket-refused: the secret is shown: $out"; fi
  expect upload-refused 1 '^upload-photos: cannot list selfie_attachment/: .*403' --upload-photos
else
  echo "TEST_S3_ENDPOINT not set: the bucket's --check-config and --upload-photos are skipped"
fi
[ "$failed" = 0 ] && echo "ok"
exit "$failed"
