# The source lists of the libraries and test binaries, written out folder by folder in the order
# the layers build on each other. A new source file is added here, in its folder's list; the
# layering check fails on a source under src/ that no list names. Paths are absolute, so any
# build (the native one, the web edition, the fuzz targets) can take a list as it stands.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH MORVANE_ROOT)

# The portable core: the classic services over a framebuffer and every screen of the program.
# No host, no file format of a host (PNG), nothing of SDL or the browser.
set(MORVANE_CORE_SOURCES
  src/files/files.cpp
  src/process/process.cpp
  src/process/program_arguments.cpp
  src/machine/bitmap_font.cpp
  src/machine/classic_keys.cpp
  src/machine/draw.cpp
  src/machine/image.cpp
  src/machine/platform.cpp
  src/machine/stroke_font.cpp
  src/machine/text.cpp
  src/symbols/image_store.cpp
  src/symbols/symbols.cpp
  src/stats/binomial.cpp
  src/stats/chi_square.cpp
  src/stats/summary_figures.cpp
  src/record/chain.cpp
  src/record/chain_file.cpp
  src/record/hex.cpp
  src/record/line_reader.cpp
  src/record/record_file.cpp
  src/record/record_stem.cpp
  src/record/trial_record.cpp
  src/ui/disk_problems.cpp
  src/ui/notice.cpp
  src/ui/text_styles.cpp
  src/settings/change_defaults.cpp
  src/settings/name_entry.cpp
  src/settings/settings_file.cpp
  src/testrun/trial_loop.cpp
  src/testrun/trial_source.cpp
  src/analysis/detailed_reader.cpp
  src/analysis/detailed_screen.cpp
  src/analysis/hit_proportion.cpp
  src/analysis/hits_misses_chart.cpp
  src/analysis/number_text.cpp
  src/analysis/record_opening.cpp
  src/analysis/summary_reader.cpp
  src/analysis/summary_screen.cpp
  src/shell/information.cpp
  src/shell/menu.cpp
  src/shell/program.cpp
  src/shell/title.cpp)

# The researcher's report of morvane-report: figures, tables, charts and the output formats.
set(MORVANE_REPORT_SOURCES
  src/report/chain_words.cpp
  src/report/chance_figures.cpp
  src/report/charts.cpp
  src/report/contingency.cpp
  src/report/format_csv.cpp
  src/report/format_html.cpp
  src/report/format_json.cpp
  src/report/format_text.cpp
  src/report/input_output_files.cpp
  src/report/read_inputs.cpp
  src/report/report_command.cpp
  src/report/report_document.cpp
  src/report/report_figures.cpp
  src/report/response_bias.cpp
  src/report/run_figures.cpp
  src/report/run_supply.cpp
  src/report/tally.cpp
  src/report/walk_band.cpp)

# The study's domain: the plan, dealing with commitments, scoring, the store's interface, the
# public log's tree, its proofs and signed checkpoints.
set(MORVANE_STUDY_SOURCES
  src/study/checkpoint.cpp
  src/study/dealing.cpp
  src/study/merkle_proof.cpp
  src/study/merkle_tree.cpp
  src/study/plan.cpp
  src/study/signing_key.cpp
  src/study/study_audit.cpp
  src/study/study_log.cpp
  src/study/stopping.cpp
  src/study/study_export.cpp
  src/study/study_results.cpp
  src/study/study_service.cpp
  src/study/trial_entry.cpp
  src/study/trial_steps.cpp)

# The study's embedded store: SQLite.
set(MORVANE_STORE_SOURCES
  src/store/postgres_store.cpp
  src/store/sqlite_log.cpp
  src/store/sqlite_store.cpp)

# The study's HTTP transport and the morvane-server command.
set(MORVANE_SERVER_SOURCES
  src/server/api.cpp
  src/server/builtin_pages.cpp
  src/server/http_server.cpp
  src/server/log_api.cpp
  src/server/server_command.cpp
  src/server/study_folder.cpp)

# The check of a study's export: morvane-report --study.
set(MORVANE_AUDIT_SOURCES
  src/audit/study_check_command.cpp)

# The scripted host of morvane-script: key scripts, virtual time, the event log, PNG frames.
set(MORVANE_SCRIPT_HOST_SOURCES
  src/hosts/script/key_script.cpp
  src/hosts/script/png_writer.cpp
  src/hosts/script/script_arguments.cpp
  src/hosts/script/script_host.cpp)

# The participant's side of a study (morvane-script --study): the HTTP client, the protocol's
# checks, the receipts and the trial source that takes each trial from the server.
set(MORVANE_PARTICIPANT_SOURCES
  src/participant/http_client.cpp
  src/participant/log_witness.cpp
  src/participant/receipts.cpp
  src/participant/resending.cpp
  src/participant/study_address.cpp
  src/participant/study_protocol.cpp
  src/participant/study_trial_source.cpp)

# The SDL host of morvane: the window, the keyboard, the speaker.
set(MORVANE_SDL_HOST_SOURCES
  src/hosts/sdl/sdl_display.cpp
  src/hosts/sdl/sdl_host.cpp
  src/hosts/sdl/sdl_keys.cpp
  src/hosts/sdl/sdl_speaker.cpp
  src/hosts/sdl/sharp_scaler.cpp
  src/hosts/sdl/stop_requests.cpp
  src/hosts/sdl/timing_log.cpp)

# The browser host of the web edition (cmake/web.cmake): canvas, keys, Web Audio, IndexedDB.
set(MORVANE_WEB_HOST_SOURCES
  src/hosts/web/dom_keys.cpp
  src/hosts/web/opened_record.cpp
  src/hosts/web/spoken_screen.cpp
  src/hosts/web/web_host.cpp
  src/hosts/web/web_study_source.cpp)

# The unit and scripted-session tests of the core and the scripted host (morvane_tests).
set(MORVANE_TEST_SOURCES
  src/files/files_test.cpp
  src/process/program_arguments_test.cpp
  src/files/memory_file_system.cpp
  src/files/memory_file_system_test.cpp
  src/machine/classic_keys_test.cpp
  src/machine/draw_test.cpp
  src/machine/image_test.cpp
  src/machine/platform_test.cpp
  src/machine/text_test.cpp
  src/hosts/script/key_script_test.cpp
  src/hosts/script/morvane_script_test.cpp
  src/hosts/script/script_arguments_test.cpp
  src/hosts/script/png_writer_test.cpp
  src/hosts/script/script_host_test.cpp
  src/hosts/web/dom_keys.cpp  # the browser's key names are plain C++, tested here
  src/hosts/web/dom_keys_test.cpp
  src/hosts/web/opened_record.cpp  # an opened file read by the record layer, plain C++ too
  src/hosts/web/opened_record_test.cpp
  src/hosts/web/spoken_screen.cpp  # the screen reader's text follows the drawing, tested here
  src/hosts/web/spoken_screen_test.cpp
  src/symbols/symbols_test.cpp
  src/stats/binomial_test.cpp
  src/stats/chi_square_test.cpp
  src/record/chain_file_test.cpp
  src/record/chain_test.cpp
  src/record/record_file_test.cpp
  src/record/record_stem_test.cpp
  src/record/trial_record_test.cpp
  src/ui/disk_problems_test.cpp
  src/ui/notice_test.cpp
  src/ui/screen_text_test.cpp
  src/settings/change_defaults_test.cpp
  src/settings/settings_file_test.cpp
  src/testrun/trial_loop_test.cpp
  src/testrun/trial_source_test.cpp
  src/analysis/detailed_reader_test.cpp
  src/analysis/detailed_screen_test.cpp
  src/analysis/hit_proportion_test.cpp
  src/analysis/hits_misses_chart_test.cpp
  src/analysis/number_text_test.cpp
  src/analysis/summary_reader_test.cpp
  src/analysis/summary_screen_test.cpp
  src/report/chance_figures_test.cpp
  src/report/contingency_test.cpp
  src/report/as_screens_test.cpp
  src/report/read_inputs_test.cpp
  src/report/input_output_files_test.cpp
  src/report/run_supply_test.cpp
  src/report/format_json_test.cpp
  src/report/tally_test.cpp
  src/report/walk_band_test.cpp
  src/report/response_bias_test.cpp
  src/report/run_figures_test.cpp
  src/study/checkpoint_test.cpp
  src/study/dealing_test.cpp
  src/study/merkle_tree_test.cpp
  src/study/plan_test.cpp
  src/study/signing_key_test.cpp
  src/study/study_audit_test.cpp
  src/study/study_log_test.cpp
  src/store/study_store_test.cpp
  src/server/log_api_test.cpp
  src/study/stopping_test.cpp
  src/server/server_misuse_test.cpp
  src/server/server_protocol_test.cpp
  src/server/http_server_test.cpp
  src/participant/log_witness_test.cpp
  src/participant/resending_test.cpp
  src/participant/study_address_test.cpp
  src/participant/study_protocol_test.cpp
  src/server/server_results_test.cpp
  src/shell/menu_test.cpp
  src/shell/program_test.cpp
  src/shell/title_test.cpp
  tests/support/png_reader.cpp
  tests/support/script_runner.cpp
  tests/support/study_server.cpp
  tests/support/script_runner_test.cpp
  tests/unit/bad_input_test.cpp
  tests/unit/readable_text_test.cpp)

# The unit tests of the SDL host's pure logic (morvane_sdl_tests, built with the window).
set(MORVANE_SDL_TEST_SOURCES
  src/hosts/sdl/sdl_display_test.cpp
  src/hosts/sdl/sdl_keys_test.cpp
  src/hosts/sdl/sdl_speaker_test.cpp
  src/hosts/sdl/sharp_scaler_test.cpp)

foreach(list CORE REPORT STUDY STORE SERVER AUDIT SCRIPT_HOST PARTICIPANT SDL_HOST WEB_HOST TEST SDL_TEST)
  list(TRANSFORM MORVANE_${list}_SOURCES PREPEND ${MORVANE_ROOT}/)
endforeach()
