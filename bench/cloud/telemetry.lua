-- wrk script: telemetry batches of 20 events, as the client sends them, each batch with the bearer
-- token of a random one of the seeded users.
-- Usage: wrk ... -s telemetry.lua URL/api/v1/events/batch -- TOKENS_FILE
local tokens = {}
local body

function init(args)
  for line in io.lines(args[1]) do
    tokens[#tokens + 1] = line
  end
  math.randomseed(os.time() + math.floor(os.clock() * 1000000))
  local events = {}
  for i = 1, 20 do
    events[i] = string.format(
      '{"event":"editor_save","at":%d,"props":{"draftId":"d-%d","words":%d,"source":"autosave"}}',
      1765500000000 + i, i, 1000 + i * 37)
  end
  body = '{"events":[' .. table.concat(events, ",") .. ']}'
end

function request()
  local token = tokens[math.random(#tokens)]
  return wrk.format("POST", nil, {
    ["Authorization"] = "Bearer " .. token,
    ["Content-Type"] = "application/json",
  }, body)
end
