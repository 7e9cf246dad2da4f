-- The recorded notes replaced by two A4 notes (on beats 0 and 2: 0 s and 1 s),
-- the master level automated (0 dB to 1.5 s, -20 dB from 1.6 s), and, when
-- ARDOUR_TEST_VST3 is set, the same region on a second track holding the
-- VST3, the LV2 track silenced.
local dir = os.getenv("ARDOUR_TEST_SESSION")
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = load_session(dir, "t")
local t = s:route_by_name("Synth"):to_track()
local r = nil
for x in t:playlist():region_list():iter() do r = x end
local mm = r:to_midiregion():midi_source(0):model()
local cmd = mm:new_note_diff_command("notes")
for n in ARDOUR.LuaAPI.note_list(mm):iter() do cmd:remove(n) end
cmd:add(ARDOUR.LuaAPI.new_noteptr(0, Temporal.Beats(0, 0), Temporal.Beats(1, 0), 69, 100))
cmd:add(ARDOUR.LuaAPI.new_noteptr(0, Temporal.Beats(2, 0), Temporal.Beats(1, 0), 69, 100))
mm:apply_command(s, cmd)
local function automate(track)
  -- the master level (dB), found by its name: LV2 and VST3 number it apart
  local insert = track:nth_plugin(0):to_insert()
  local plug = insert:plugin(0)
  local id = nil
  for j = 0, plug:parameter_count() - 1 do
    if plug:parameter_label(j) == "Master level" then id = j end
  end
  assert(id ~= nil, "no master level parameter")
  local c = insert:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, id), false)
  assert(not c:isnil() and c:name() == "Master level", "no master level control")
  local l = c:alist()
  l:add(Temporal.timepos_t(0), 0, false, true)
  l:add(Temporal.timepos_t(72000), 0, false, true)
  l:add(Temporal.timepos_t(76800), -20, false, true)
  c:set_automation_state(ARDOUR.AutoState.Play)
end
automate(t)
if os.getenv("ARDOUR_TEST_VST3") then
  local pi = nil
  for p in ARDOUR.LuaAPI.list_plugins():iter() do
    if p.name == "Plovex Scanned Synth" and p.type == ARDOUR.PluginType.VST3 then pi = p end
  end
  assert(pi ~= nil, "the VST3 plug-in is not found")
  local tl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true,
                              pi, nil, nil, 1, "V3", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  local t2 = tl:front()
  t2:playlist():add_region(ARDOUR.RegionFactory.clone_region(r, true, true), r:position(), 1, false, 0, 0, false)
  automate(t2)
  t:nth_plugin(0):deactivate()
  t:gain_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
end
s:save_state("", false, false, false, false, false)
print("ardour-test: edited")
