-- wrk: clock-ins with a selfie of the bench staff members in turn, each thread taking its own
-- slice of them (WRK_THREADS, default 4), so that one staff member clocks in twice in the same
-- second (the second taking the next free name) only when the rate passes the staff count.
-- TOKENS_FILE: lines "staff_id token"; SELFIE_FILE: the data URL of the photo.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local staff = {}
for line in io.lines(os.getenv("TOKENS_FILE")) do
  local id, token = line:match("^(%S+) (%S+)$")
  if id then staff[#staff + 1] = {id, token} end
end
local f = assert(io.open(os.getenv("SELFIE_FILE"), "rb"))
local selfie = f:read("*a")
f:close()
local head = '{"query":"mutation($s: String!, $t: String!, $p: String) { mutationClockInAttendance('
  .. 'T_TransactionM_StaffID: $s, T_TransactionM_CompanyID: \\"C001\\", T_TransactionCurrentLatitude: \\"-6.2\\", '
  .. 'T_TransactionCurrentLongitude: \\"106.8\\", T_TransactionCurrentDistance: \\"2900\\", '
  .. 'T_TransactionSelfiePhoto: $p, token: $t, isSelfie: \\"TRUE\\") { status message } }","variables":{"s":"'
local threads = 0
function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end
local n = 0
function init(args)
  local count = tonumber(os.getenv("WRK_THREADS") or "4")
  n = math.floor((id or 0) % count * #staff / count)
end
function request()
  n = n % #staff + 1
  local s = staff[n]
  return wrk.format(nil, nil, nil, head .. s[1] .. '","t":"' .. s[2] .. '","p":"' .. selfie .. '"}}')
end
