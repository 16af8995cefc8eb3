-- wrk script: telemetry batches of 20 events, as the client sends them, each batch with the bearer
-- token of a random one of the seeded users.
-- Usage: wrk ... -s telemetry.lua URL/api/v1/events/batch -- TOKENS_FILE [PAUSE_MS]
-- With PAUSE_MS each connection waits that long after each answer, as a paced sender does; without
-- it, connections send as fast as they are answered.
local tokens = {}
local body
local pause = 0

function init(args)
  for line in io.lines(args[1]) do
    tokens[#tokens + 1] = line
  end
  pause = tonumber(args[2] or "0")
  math.randomseed(os.time() + math.floor(os.clock() * 1000000))
  local events = {}
  for i = 1, 20 do
    events[i] = string.format(
      '{"event":"editor_save","at":%d,"props":{"draftId":"d-%d","words":%d,"source":"autosave"}}',
      1765500000000 + i, i, 1000 + i * 37)
  end
  body = '{"events":[' .. table.concat(events, ",") .. ']}'
end

function delay()
  return pause
end

function request()
  local token = tokens[math.random(#tokens)]
  return wrk.format("POST", nil, {
    ["Authorization"] = "Bearer " .. token,
    ["Content-Type"] = "application/json",
  }, body)
end
