// The page's side of the web study source's calls (linked with --js-library): each hands over
// to the participant's page (study.js, Module.study) and sleeps until its fetches are done.
mergeInto(LibraryManager.library, {
  morvane_web_study_page: function() { return Module.study ? 1 : 0; },
  morvane_web_study_begin_run: function(fields) {
    return Asyncify.handleAsync(function() {
      return Module.study.beginRun().then(function(plan) {
        var values = [plan.testType.charCodeAt(0), plan.colour, plan.sound, plan.visual, plan.trials];
        for (var i = 0; i < values.length; ++i) HEAP32[(fields >> 2) + i] = values[i];
      });
    });
  },
  morvane_web_study_deal: function(places) {
    return Asyncify.handleAsync(function() {
      return Module.study.deal().then(function(digits) {
        if (digits === null) return 0;
        for (var i = 0; i < 5; ++i) HEAP32[(places >> 2) + i] = digits[i];
        return 1;
      });
    });
  },
  morvane_web_study_answer: function(key, elapsedMs) {
    return Asyncify.handleAsync(function() {
      return Module.study.answer(String.fromCharCode(key), Math.max(0, Math.round(elapsedMs)))
          .then(function(target) { return target === null ? 0 : target; });
    });
  },
  morvane_web_study_end_run: function() {
    return Asyncify.handleAsync(function() { return Module.study.endRun(); });
  },
});
