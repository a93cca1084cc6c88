# Playback: instance maps, render graph and renderer.
tavro_test(render_tests ALLOC_GUARD
  SOURCES render_graph_test.cpp renderer_test.cpp
  LIBS tavro_engine)

# The live engine's callback and transport, driven period by period without a device.
tavro_test(live_engine_tests ALLOC_GUARD
  SOURCES live_engine_test.cpp
  LIBS tavro_engine)

# The live engine on devices: a private PulseAudio server with a null sink, and the silent
# mode with no server. Serial: they start and stop a sound server and measure its pace.
tavro_test(live_device_tests RUN_SERIAL TIMEOUT 120
  SOURCES live_device_test.cpp
  LIBS tavro_engine)
