-- A new session with a MIDI track holding the LV2 instrument, which records
-- a region from the JACK MIDI port `seq:out` (headless Ardour cannot make an
-- empty MIDI region).  ARDOUR_TEST_SESSION: the session folder.
local dir = os.getenv("ARDOUR_TEST_SESSION")
assert(AudioEngine:set_backend("JACK", "", "") ~= nil)
assert(AudioEngine:start(false) == 0)
local s = create_session(dir, "t", 48000)
local pi = ARDOUR.LuaAPI.new_plugin_info("urn:plovex:scansyn", ARDOUR.PluginType.LV2)
assert(not pi:isnil(), "the LV2 plug-in is not found")
local tl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true,
                            pi, nil, nil, 1, "Synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local t = tl:front()
assert(t:input():nth(0):connect("seq:out") == 0)
t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(2500000)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
local regions = 0
for _ in t:playlist():region_list():iter() do regions = regions + 1 end
assert(regions == 1, "no region was recorded")
s:save_state("", false, false, false, false, false)
print("ardour-test: recorded")
