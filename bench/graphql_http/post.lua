-- wrk: POST the body in the file named by BODY_FILE to /query.
local f = assert(io.open(os.getenv("BODY_FILE"), "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/json"
local auth = os.getenv("BEARER")
if auth and auth ~= "" then wrk.headers["Authorization"] = "Bearer " .. auth end
