// The page's side of the web host's calls (linked with --js-library). The page itself, its
// canvas, keys, speaker and buttons, is in page.js; these calls only hand over to it.
mergeInto(LibraryManager.library, {
  morvane_web_show_canvas: function() { Module.page.showCanvas(); },
  morvane_web_close_screen: function() { Module.page.closeScreen(); },
  morvane_web_text_line: function(line) { Module.page.textLine(UTF8ToString(line)); },
  morvane_web_present: function(pixels, rgb) {
    Module.page.present(HEAPU8.subarray(pixels, pixels + 320 * 200), HEAPU8.subarray(rgb, rgb + 12));
  },
  morvane_web_screen_text: function(text) { Module.page.screenText(UTF8ToString(text)); },
  morvane_web_key_wait_begins: function() { Module.page.keyWaitBegins(); },
  morvane_web_key_read: function(code) { Module.page.keyRead(code); },
  // Sleeps until the page has a key for the program.
  morvane_web_wait_for_key: function() {
    return Asyncify.handleSleep(function(wakeUp) { Module.page.wakeOnKey(wakeUp); });
  },
  morvane_web_tone: function(hz) { Module.page.tone(hz); },
  morvane_web_now: function() { return performance.now(); },
  morvane_web_local_time: function(fields) {
    var now = new Date();
    var values = [now.getFullYear(), now.getMonth() + 1, now.getDate(), now.getDay(),
                  now.getHours(), now.getMinutes(), now.getSeconds(),
                  Math.floor(now.getMilliseconds() / 10)];
    for (var i = 0; i < values.length; ++i) HEAP32[(fields >> 2) + i] = values[i];
  },
  morvane_web_finished: function(code) { Module.page.finished(code); },
  // The path of an opened record whose chain the page wants checked, or 0; the program frees it.
  morvane_web_chain_check_due: function() {
    var path = Module.page.chainCheckDue();
    return path === '' ? 0 : allocateUTF8(path);
  },
  morvane_web_chain_checked: function(result) { Module.page.chainChecked(UTF8ToString(result)); },
  morvane_web_entropy: function(bytes, count) {
    crypto.getRandomValues(HEAPU8.subarray(bytes, bytes + count));
  },
});
