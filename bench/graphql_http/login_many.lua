-- wrk: logins of the 256 bench staff members in turn (bench1@example.com with the Google sign-in
-- id 9 followed by 1 in 20 digits, and so on), each thread starting at a random one, so that
-- concurrent logins rarely write the same row.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local bodies = {}
for i = 1, 256 do
  bodies[i] = string.format('{"query":"mutation { loginAttendance(email: \\"bench%d@example.com\\", '
    .. 'id_google_sign_in: \\"9%020d\\") { staff_id token } }"}', i, i)
end
local n = 0
function init(args) n = math.random(256) end
function request()
  n = n % 256 + 1
  return wrk.format(nil, nil, nil, bodies[n])
end
