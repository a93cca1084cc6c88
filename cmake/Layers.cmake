# The layers of src/: for each folder, the folders its code may include (itself first).
# A library's include roots give it exactly these (through the libraries it links), and
# cmake/check_layers.cmake checks every include of the tree against this table.
set(TAVRO_LAYER_FOLDERS
  foundation audio dsp model engine clipfx export midi vst3 producer voice training ui app panels)

set(_below_engine engine model dsp audio foundation)
set(TAVRO_LAYER_foundation foundation)
set(TAVRO_LAYER_audio      audio foundation)
set(TAVRO_LAYER_dsp        dsp audio foundation)
set(TAVRO_LAYER_model      model dsp audio foundation)
set(TAVRO_LAYER_engine     ${_below_engine})
# Headless cores of the features: each sees the playback layer and below; the mastering
# engine (export) also uses the restoration library's FFT, and training the worker layer.
set(TAVRO_LAYER_clipfx     clipfx ${_below_engine})
set(TAVRO_LAYER_export     export clipfx ${_below_engine})
set(TAVRO_LAYER_midi       midi ${_below_engine})
set(TAVRO_LAYER_vst3       vst3 ${_below_engine})
set(TAVRO_LAYER_producer   producer ${_below_engine})
set(TAVRO_LAYER_voice      voice ${_below_engine})
set(TAVRO_LAYER_training   training voice ${_below_engine})
# The program, three floors: ui stands on the UI library alone; app (the application object)
# on every layer but the panels; panels (every window) on all of them.
set(TAVRO_LAYER_ui     ui)
set(TAVRO_LAYER_app    app ui training voice producer vst3 midi export clipfx ${_below_engine})
set(TAVRO_LAYER_panels panels ${TAVRO_LAYER_app})
