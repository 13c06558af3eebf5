// The page around the program (linked with --pre-js): the canvas at the 4:3 shape with sharp
// even pixels, fitted to the window; the keyboard, while the canvas has focus, and on-screen
// keys turned into classic keys; the speaker on Web Audio, at rest while the program waits;
// the screen's text for screen readers; the files kept in IndexedDB, and the page's buttons.
var kScreenWidth = 320, kScreenHeight = 200;
var kFolder = '/morvane';

Module.page = (function() {
  var stage = document.getElementById('stage');
  var canvas = document.getElementById('screen');
  var context = canvas.getContext('2d');
  var textScreen = document.getElementById('text-screen');
  var status = document.getElementById('status');
  var play = document.getElementById('play');          // the main page's layout: screen, controls
  var controls = document.getElementById('controls');
  var touchKeys = document.getElementById('touch-keys');
  var showKeys = document.getElementById('show-keys');
  var spokenText = document.getElementById('screen-text');  // the live region
  var ended = document.getElementById('ended');

  // The screen as the program drew it, 320 x 200, and its whole-number blow-up.
  var source = document.createElement('canvas');
  source.width = kScreenWidth;
  source.height = kScreenHeight;
  var sourceContext = source.getContext('2d');
  var picture = sourceContext.createImageData(kScreenWidth, kScreenHeight);
  var scaled = document.createElement('canvas');
  var scaledContext = scaled.getContext('2d');
  var shown = false;

  var wake = null;      // the program's key wait, while it sleeps in one
  var keyWaits = 0;     // key waits begun so far
  var keysRead = [];    // the codes the program has read, oldest first
  var running = true;   // the program has not ended yet

  // Where the 4:3 picture stands in an output of width x height: as large as fits, centred.
  function pictureRect(width, height) {
    if (width * 3 > height * 4) {
      var w = Math.floor(height * 4 / 3);
      return {x: Math.floor((width - w) / 2), y: 0, w: w, h: height};
    }
    var h = Math.floor(width * 3 / 4);
    return {x: 0, y: Math.floor((height - h) / 2), w: width, h: h};
  }

  // Sharp pixels at any size: blown up by whole numbers with no filtering to at least the
  // picture's size, then filtered down to it, so every pixel is equally wide and only its
  // edges are blended.
  function draw() {
    var ratio = window.devicePixelRatio || 1;
    var box = stage.getBoundingClientRect();
    var width = Math.max(1, Math.round(box.width * ratio));
    var height = Math.max(1, Math.round(box.height * ratio));
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    context.fillStyle = '#000';
    context.fillRect(0, 0, width, height);
    if (!shown) return;
    var rect = pictureRect(width, height);
    var scaleX = Math.max(1, Math.ceil(rect.w / kScreenWidth));
    var scaleY = Math.max(1, Math.ceil(rect.h / kScreenHeight));
    if (scaled.width !== kScreenWidth * scaleX) scaled.width = kScreenWidth * scaleX;
    if (scaled.height !== kScreenHeight * scaleY) scaled.height = kScreenHeight * scaleY;
    scaledContext.imageSmoothingEnabled = false;
    scaledContext.drawImage(source, 0, 0, scaled.width, scaled.height);
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'low';
    context.drawImage(scaled, rect.x, rect.y, rect.w, rect.h);
  }
  new ResizeObserver(draw).observe(stage);

  // The stage in the window with the controls below or beside it, whichever gives the larger
  // picture, all in view: at the largest whole number of device pixels to a screen column that
  // fits, or smaller than one where even that does not fit.
  var kGap = 8;    // between the stage and the controls, as #play's gap
  var kRing = 5;   // the focus ring outside the canvas, as #screen:focus draws it
  function stageWidthFor(roomWidth, roomHeight) {
    var ratio = window.devicePixelRatio || 1;
    var width = Math.max(16, Math.min(roomWidth, roomHeight * 4 / 3));
    var scale = Math.floor(width * ratio / kScreenWidth + 1e-9);
    return scale >= 1 ? scale * kScreenWidth / ratio : width;
  }
  function fit() {
    if (play === null || document.fullscreenElement) return;
    var style = getComputedStyle(play);
    var padX = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
    var padY = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    var width = document.documentElement.clientWidth, height = window.innerHeight;
    var landscape = width > height;
    var best = null;
    (landscape ? ['beside', 'below'] : ['below', 'beside']).forEach(function(arrangement) {
      play.className = arrangement;
      var box = controls.getBoundingClientRect();
      var room = arrangement === 'below'
          ? [width - padX, height - padY - kGap - box.height]
          : [width - padX - kGap - box.width, height - padY];
      if (arrangement === 'beside' && box.height > height - padY) return;  // keys out of view
      var stageWidth = stageWidthFor(room[0] - 2 * kRing, room[1] - 2 * kRing);
      if (best === null || stageWidth > best.width + 0.01) {
        best = {arrangement: arrangement, width: stageWidth};
      }
    });
    play.className = best.arrangement;
    stage.style.setProperty('--stage-width', best.width + 'px');
    stage.style.setProperty('--stage-height', best.width * 3 / 4 + 'px');
  }
  if (play !== null) {
    new ResizeObserver(fit).observe(controls);
    window.addEventListener('resize', fit);
    fit();
  }
  function watchResolution() {
    if (!window.matchMedia) return;
    // Fires once, when the zoom or the screen changes the pixel ratio; then watches the new one.
    window.matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)')
        .addEventListener('change', function() {
          fit();
          draw();
          watchResolution();
        }, {once: true});
  }
  watchResolution();

  // --- The speaker: a square wave faded in and out over a millisecond and a half. ---------
  // The oscillator runs only while a tone sounds, and the whole sound graph is suspended while
  // the program waits for a key in silence, so that a page at rest costs what an idle tab does.
  var kLevel = 6500 / 32768;
  var kRamp = 0.0015;
  var audio = null;       // {context, gain} once made; false when the browser gives no sound
  var oscillator = null;  // the tone sounding now
  var fading = 0;         // oscillators still fading out
  var wantedHz = 0;       // the tone the program asks for, heard or not
  var resting = false;    // the program waits for a key
  var tonesAsked = 0;     // tones the program has begun, and those begun with the sound graph
  var tonesHeard = 0;     // made, for tests and the curious
  var soundRan = false;   // the sound graph has been running
  // Browsers let a page sound only after the person has pressed or tapped something: the first
  // key or tap anywhere on the page makes the sound graph, and a tone already asked for starts.
  function startAudio() {
    if (audio !== null) return;
    audio = false;
    var AudioContextType = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextType) return;
    try {
      var audioContext = new AudioContextType();
      var gain = audioContext.createGain();
      gain.gain.value = 0;
      gain.connect(audioContext.destination);
      audio = {context: audioContext, gain: gain};
      audioContext.addEventListener('statechange', function() {
        if (audioContext.state !== 'running') return;
        soundRan = true;
        rest();  // a resume that ends after the tone it was for
      });
      if (audioContext.state === 'running') soundRan = true;
    } catch (error) {
      audio = false;  // no sound device: the program runs silently
      return;
    }
    if (wantedHz > 0) tone(wantedHz);  // the tone asked for before, heard from now
  }
  ['keydown', 'pointerup', 'touchend'].forEach(function(type) {
    document.addEventListener(type, startAudio, true);
  });
  function rampTo(level, at) {
    var gain = audio.gain.gain;
    gain.cancelScheduledValues(at);
    gain.setValueAtTime(gain.value, at);
    gain.linearRampToValueAtTime(level, at + kRamp);
  }
  function rest() {
    if (audio && resting && oscillator === null && fading === 0 &&
        audio.context.state === 'running') {
      audio.context.suspend().catch(function() {});
    }
  }
  function tone(hz) {
    if (hz > 0 && wantedHz === 0) ++tonesAsked;
    wantedHz = hz;
    if (!audio) return;
    var at = audio.context.currentTime;
    if (hz > 0) {
      if (audio.context.state !== 'running') audio.context.resume().catch(function() {});
      if (oscillator === null) {
        oscillator = audio.context.createOscillator();
        oscillator.type = 'square';
        oscillator.frequency.setValueAtTime(hz, at);
        oscillator.connect(audio.gain);
        oscillator.start(at);
        rampTo(kLevel, at);
        ++tonesHeard;
      } else {
        oscillator.frequency.setValueAtTime(hz, at);  // the phase runs on
      }
    } else if (oscillator !== null) {
      rampTo(0, at);
      var stopping = oscillator;
      oscillator = null;
      ++fading;
      stopping.onended = function() {
        stopping.disconnect();
        --fading;
        rest();
      };
      stopping.stop(at + kRamp);
    }
  }

  // --- The keyboard: the program's side makes each keydown a PC key (hosts/web/dom_keys). -----
  var kShift = 1, kControl = 2, kAlt = 4, kMeta = 8;
  var ready = false;  // the program's side can be called
  var runtimeReady = Module.onRuntimeInitialized;
  Module.onRuntimeInitialized = function() {
    ready = true;
    if (runtimeReady) runtimeReady();
  };
  function isFullScreenToggle(event) {
    return event.key === 'F11' || (event.key === 'Enter' && event.altKey);
  }
  // One press of the DOM key `name` for the program: returns whether it is one of the
  // program's keys, which the caller then keeps from the browser.
  function press(name, modifiers, repeat) {
    if (!ready || !running) return false;
    // A held key repeats; one press is one answer.
    var deliver = !repeat;
    var buffer = allocateUTF8(name);
    var taken = Module._morvane_web_key_down(buffer, modifiers, deliver ? 1 : 0);
    _free(buffer);
    if (!taken) return false;  // a modifier alone, a dead key, the browser's own
    if (deliver) {
      resting = false;
      if (wake !== null) {
        var wakeUp = wake;
        wake = null;
        wakeUp();
      }
    }
    return true;
  }
  var keyboardSeen = false;  // a key was pressed on this page: a keyboard is there
  // The program's keys reach it only while its screen has focus; everywhere else the page and
  // the browser keep theirs.
  canvas.addEventListener('keydown', function(event) {
    keyboardSeen = true;
    if (!running) return;
    if (isFullScreenToggle(event)) {
      event.preventDefault();
      if (!event.repeat) toggleFullScreen();
      return;
    }
    var modifiers = (event.shiftKey ? kShift : 0) | (event.ctrlKey ? kControl : 0) |
                    (event.altKey ? kAlt : 0) | (event.metaKey ? kMeta : 0);
    if (press(event.key, modifiers, event.repeat)) event.preventDefault();
  });
  // A key that would have been the program's, pressed while nothing has focus, says where
  // keys go.
  document.addEventListener('keydown', function(event) {
    keyboardSeen = true;
    if (event.target !== document.body || !running || !ready || canvas.hidden) return;
    if (event.key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey) {
      say('MORVANE takes keys while its screen has focus: click the screen, or Tab to it.');
    }
  });

  // On-screen keys (buttons with data-key): each tap or click one press of that key, with the
  // PC's codes as the keyboard gives them. Tapped or clicked, the focus goes back to the
  // screen; pressed from the keyboard (Enter or Space on the button), it stays.
  document.querySelectorAll('[data-key]').forEach(function(button) {
    button.addEventListener('click', function(event) {
      event.preventDefault();
      press(button.dataset.key, 0, false);
      if (event.detail > 0 && !canvas.hidden) canvas.focus();
    });
  });
  // The field after the keys types into the program, each character as its key, so that a
  // phone's own keyboard can give a record name.
  var typeKeys = document.getElementById('type-keys');
  if (typeKeys !== null) {
    typeKeys.addEventListener('keydown', function(event) {
      if (event.isComposing) return;
      if (event.key === 'Enter' || event.key === 'Backspace') {
        event.preventDefault();
        press(event.key, 0, event.repeat);
      }
    });
    typeKeys.addEventListener('beforeinput', function(event) {
      if (event.inputType === 'deleteContentBackward' && typeKeys.value === '') {
        event.preventDefault();
        press('Backspace', 0, false);
      }
    });
    typeKeys.addEventListener('input', function(event) {
      if (event.isComposing) return;
      Array.from(typeKeys.value).forEach(function(character) { press(character, 0, false); });
      typeKeys.value = '';
    });
    typeKeys.addEventListener('compositionend', function() {
      Array.from(typeKeys.value).forEach(function(character) { press(character, 0, false); });
      typeKeys.value = '';
    });
  }
  // The on-screen keys show on a touch screen, and for a pointer with no keyboard seen: a click
  // on the screen before any key was pressed. "On-screen keys" shows and hides them.
  function setTouchKeys(shown) {
    if (touchKeys === null || showKeys === null) return;
    touchKeys.hidden = !shown;
    showKeys.setAttribute('aria-pressed', shown ? 'true' : 'false');
  }
  if (showKeys !== null) {
    setTouchKeys(!!window.matchMedia && window.matchMedia('(any-pointer: coarse)').matches);
    showKeys.addEventListener('click', function() { setTouchKeys(touchKeys.hidden); });
    canvas.addEventListener('pointerdown', function(event) {
      if (!keyboardSeen && event.pointerType !== 'touch') setTouchKeys(true);
    });
  }

  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (stage.requestFullscreen) {
      stage.requestFullscreen().catch(function() {});
    }
    canvas.focus();
  }

  // --- Files: the program's folder kept in IndexedDB, one tab at a time. --------------------
  // Every flush writes the tab's whole folder over the stored one, so only one tab of the site
  // may have the folder at a time: the one holding the Web Lock named here. The lock goes with
  // the tab when it closes or reloads, and is let go when the program ends.
  var kFilesLock = 'morvane-files';
  // 'starting' until the folder is read; 'held' while the program runs on it; 'elsewhere'
  // while another tab has it and this one waits; 'ended' once the program has let it go;
  // 'unguarded' in a browser without Web Locks.
  var files = 'starting';
  var letGo = null;   // ends this tab's hold on the folder
  var flushes = 0;    // the page's own writes to the stored folder still under way
  var afterEnd = false;  // a button's work on the stored folder after the end is under way
  var loaded = false;    // the folder has been read from IndexedDB

  function say(text) { status.textContent = text; }

  // A trial kept without its line in the record's hash chain is told once, when the program
  // next waits for a key; the test goes on, and the report says from which line on.
  var chainProblemsSaid = 0;
  function sayChainProblems() {
    var count = Module._morvane_web_chain_problems();
    if (count <= chainProblemsSaid) return;
    chainProblemsSaid = count;
    var problem = UTF8ToString(Module._morvane_web_chain_problem());
    var chain = problem.slice(problem.indexOf(' ') + 1);
    say(problem.indexOf('broken ') === 0
        ? 'The last trial was kept, but ' + chain + ' no longer bears its record out, so it is ' +
          'left as it stands: later trials are kept unchained, and the report says where the two part.'
        : 'The last trial was kept, but its line in ' + chain + ' could not be written: later ' +
          'trials are kept unchained until it can be, and the report says from which line on.');
  }

  // A signal that aborts after `ms` of real time (the page's own timers may be stood in for).
  function timeoutSignal(ms) {
    if (window.AbortSignal && AbortSignal.timeout) return AbortSignal.timeout(ms);
    var controller = new AbortController();
    setTimeout(function() { controller.abort(); }, ms);
    return controller.signal;
  }

  // Holds the folder until `letGo` is called, and reads it from IndexedDB, then `onHeld`.
  function hold(onHeld) {
    files = 'held';
    return new Promise(function(resolve) {
      letGo = resolve;
      onHeld();
    });
  }

  function releaseFiles() {
    if (letGo === null || flushes > 0) return;
    var release = letGo;
    letGo = null;
    release();
  }

  // Calls `onHeld` once this tab holds the folder: at once when no other tab has it (the page
  // this one reloads may take a moment to let go), else when the person takes it over here
  // after the other tab has let go.
  function holdFiles(onHeld) {
    if (!(navigator.locks && navigator.locks.request)) {
      files = 'unguarded';
      say('This browser cannot keep a second tab of MORVANE away from its files: ' +
          'keep it open in one tab only.');
      onHeld();
      return;
    }
    navigator.locks.request(kFilesLock, {signal: timeoutSignal(2000)}, function() {
      return hold(onHeld);
    }).catch(function(error) {
      // AbortSignal.timeout ends the wait with a TimeoutError, an abort with an AbortError.
      if (error && (error.name === 'TimeoutError' || error.name === 'AbortError')) {
        waitForOtherTab(onHeld);
      } else {
        say('The browser refused MORVANE its files: ' + error + '.');
      }
    });
  }

  function waitForOtherTab(onHeld) {
    files = 'elsewhere';
    elsewhere.hidden = false;
    takeOver.hidden = true;
    elsewhereText.textContent =
        'MORVANE is open in another tab or window of this browser, which has its files to ' +
        'itself while it runs. Quit it there (Q at the menu) or close that tab; this one then ' +
        'offers to start.';
    // Granted once the other tab lets go; let go again at once, so that whichever tab the
    // person starts in takes the folder.
    navigator.locks.request(kFilesLock, function() {
      elsewhereText.textContent = 'The other tab has let go of MORVANE\'s files.';
      takeOver.hidden = false;
      takeOver.focus();
    });
    takeOver.onclick = function() {
      takeOver.hidden = true;
      navigator.locks.request(kFilesLock, {ifAvailable: true}, function(lock) {
        if (lock === null) {
          waitForOtherTab(onHeld);
          return undefined;
        }
        elsewhere.hidden = true;
        return hold(onHeld);
      });
    };
  }

  // Runs `action(done)` on the folder as IndexedDB holds it now: straight away while this tab's
  // program runs on it; once the program has ended, read afresh under the lock if no other tab
  // has the folder. `done` ends the action once its own writes are stored.
  function withFiles(action) {
    if ((files === 'held' || files === 'unguarded') && loaded) {
      action(function() {});
      return;
    }
    if (files !== 'ended') {
      say(files === 'elsewhere' ? 'MORVANE\'s files are in use in another tab of this browser: ' +
                                      'use the buttons there, or start MORVANE here first.'
                                : 'MORVANE\'s files are still being read.');
      return;
    }
    if (afterEnd) {
      say('A moment: the last download or opened file is still under way.');
      return;
    }
    afterEnd = true;
    navigator.locks.request(kFilesLock, {ifAvailable: true}, function(lock) {
      if (lock === null) {
        afterEnd = false;
        say('MORVANE now runs in another tab of this browser: use the buttons there.');
        return undefined;
      }
      return new Promise(function(resolve) {
        var done = function() {
          afterEnd = false;
          resolve();
        };
        FS.syncfs(true, function(error) {
          if (error) {
            say('The browser could not read MORVANE\'s files.');
            done();
            return;
          }
          action(done);
        });
      });
    });
  }

  // Writes the folder to IndexedDB, then `then(error)`; the hold outlasts the write.
  function flush(then) {
    ++flushes;
    FS.syncfs(false, function(error) {
      --flushes;
      then(error);
      if (files === 'ended') releaseFiles();
    });
  }

  function exists(path) { return FS.analyzePath(path).exists; }

  function recordFileName() { return UTF8ToString(Module._morvane_web_record_file_name()); }

  function chainFileName(record) {
    var buffer = allocateUTF8(record);
    var name = UTF8ToString(Module._morvane_web_chain_file_name(buffer));
    _free(buffer);
    return name;
  }

  function recordNameFor(opened) {
    var buffer = allocateUTF8(opened);
    var name = UTF8ToString(Module._morvane_web_record_name_for(buffer));
    _free(buffer);
    return name;
  }

  function save(name, bytes) {
    var link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function() { URL.revokeObjectURL(link.href); }, 0);
  }

  // The record file in use and, beside it, its chain: two downloads, which morvane-report
  // reads together when they are kept in one folder.
  function downloadRecord() {
    withFiles(function(done) {
      var name = recordFileName();
      var path = kFolder + '/' + name;
      if (!exists(path)) {
        say('There is no record file ' + name + ' yet.');
        done();
        return;
      }
      var bytes = FS.readFile(path);
      save(name, bytes);
      var chainName = chainFileName(name);
      var text = name + ' downloaded (' + bytes.length + ' bytes)';
      if (exists(kFolder + '/' + chainName)) {
        var chain = FS.readFile(kFolder + '/' + chainName);
        save(chainName, chain);
        text += ' with its chain ' + chainName + ' (' + chain.length + ' bytes): keep the two ' +
                'files together, as morvane-report checks the record against the chain beside ' +
                'it. If the browser asked whether this site may download several files, allow it ' +
                'and download again to have the chain too.';
      } else {
        text += '; it has no chain here.';
      }
      say(text);
      done();
    });
  }

  // What the record layer reads in the file at `path`: {lines, recordLines, firstOther, reason}
  // or {problem}.
  function readOpened(path) {
    var buffer = allocateUTF8(path);
    var fields = UTF8ToString(Module._morvane_web_read_opened(buffer)).split('\n');
    _free(buffer);
    if (fields[0] === 'unreadable') return {problem: fields[1]};
    return {lines: Number(fields[0]), recordLines: Number(fields[1]),
            firstOther: Number(fields[2]), reason: fields[3]};
  }

  function plural(count, one, many) { return count + ' ' + (count === 1 ? one : many); }

  // A record file from the person's disk, with its chain file when one is chosen with it, kept
  // in the folder under the record's own name once the record layer has read it.
  function openRecord(chosen) {
    if (chainCheck !== null) {
      say('A moment: the chain of the file opened last is still being checked.');
      return;
    }
    var records = [], chains = [];
    for (var i = 0; i < chosen.length; ++i) {
      (/\.chain$/i.test(chosen[i].name) ? chains : records).push(chosen[i]);
    }
    if (records.length !== 1 || chains.length > 1) {
      say('Choose one record file, and its chain file (the same name with .chain after it) ' +
          'with it when it has one.');
      return;
    }
    var record = records[0], chain = chains.length === 1 ? chains[0] : null;
    var name = recordNameFor(record.name);
    if (name === '') {
      say(record.name + ' is not a record file name: up to 8 letters, digits or ' +
          '- _ ( ) & ^ % $ # @ ! { }, then .ESP');
      return;
    }
    if (chain !== null && chain.name.toUpperCase() !== chainFileName(name).toUpperCase()) {
      say(chain.name + ' is not the chain of ' + record.name + ': a chain file is named as ' +
          'its record with .chain after it.');
      return;
    }
    Promise.all([record.arrayBuffer(), chain === null ? null : chain.arrayBuffer()])
        .then(function(contents) {
          withFiles(function(done) {
            keepOpened(record.name, name, new Uint8Array(contents[0]),
                       contents[1] === null ? null : new Uint8Array(contents[1]), done);
          });
        });
  }

  // Where an opened record and its chain wait while the record layer reads them.
  var kOpenedPath = '/tmp/MORVANE.ESP';

  // The program checks an opened chain on its own stack, where the browser's hashing can be
  // awaited: at its key wait, which this wakes. `then({status, reason})` gets the check, with
  // the status "unchecked" when no program runs here to make it.
  var chainCheck = null;
  function checkOpenedChain(then) {
    if (!running || files === 'ended') {
      then({status: 'unchecked', reason: ''});
      return;
    }
    chainCheck = {then: then, taken: false};
    if (wake !== null) {
      var wakeUp = wake;
      wake = null;
      wakeUp();
    }
  }

  function keepOpened(openedName, name, bytes, chainBytes, done) {
    var chainTemp = chainFileName(kOpenedPath);
    FS.writeFile(kOpenedPath, bytes);
    if (chainBytes !== null) FS.writeFile(chainTemp, chainBytes);
    var finish = function() {
      FS.unlink(kOpenedPath);
      if (chainBytes !== null) FS.unlink(chainTemp);
      done();
    };
    var read = readOpened(kOpenedPath);
    if (read.problem !== undefined) {
      say('Could not read ' + openedName + ': ' + read.problem + '. Nothing was kept.');
      finish();
      return;
    }
    if (read.recordLines === 0) {
      say(openedName + ' is not a record file: ' +
          (read.lines === 0 ? 'it is empty'
                            : (read.lines === 1 ? 'its one line is' : 'none of its ' +
                               read.lines + ' lines is') + ' a record line') +
          '. Nothing was kept.');
      finish();
      return;
    }
    var others = read.lines - read.recordLines;
    var lines = plural(read.recordLines, 'record line', 'record lines') +
                (others > 0 ? ' and ' + plural(others, 'line that is not a record line',
                                               'lines that are not record lines') : '');
    if (others > 0 &&
        !window.confirm(openedName + ' holds ' + lines + ' (the first, line ' + read.firstOther +
                        ': ' + read.reason + '). The analysis reads every line as it stands. ' +
                        'Keep it as ' + name + '?')) {
      say('Nothing was kept: ' + openedName + ' holds ' + lines + '.');
      finish();
      return;
    }
    if (chainBytes === null) {
      replaceKept(name, bytes, null, lines, '', finish);
      return;
    }
    say('Checking the chain of ' + openedName + ' against it...');
    checkOpenedChain(function(check) {
      var chainName = chainFileName(name);
      if (check.status === 'unreadable') {
        say('Could not read the chain of ' + openedName + ': ' + check.reason + '. Nothing was kept.');
        finish();
        return;
      }
      if (check.status !== 'intact' && check.status !== 'unchecked' &&
          !window.confirm('The chain does not bear the record out (' + check.status + '): ' +
                          check.reason + '. morvane-report will say so of ' + name + '. Keep ' +
                          'the record and its chain ' + chainName + ' all the same?')) {
        say('Nothing was kept: the chain of ' + openedName + ' is ' + check.status + '.');
        finish();
        return;
      }
      replaceKept(name, bytes, chainBytes, lines,
                  check.status === 'unchecked' ? '; the chain is checked by morvane-report'
                                               : '; the chain: ' + check.status, finish);
    });
  }

  // Keeps the opened record (and its chain, or none) as `name`, once the person agrees to
  // what it replaces: a chain kept here never stays beside a record it does not belong to.
  function replaceKept(name, bytes, chainBytes, lines, chainSaid, done) {
    var path = kFolder + '/' + name;
    var chainName = chainFileName(name), chainPath = kFolder + '/' + chainName;
    var hadRecord = exists(path), hadChain = exists(chainPath);
    var question = null;
    if (chainBytes !== null && (hadRecord || hadChain)) {
      question = 'Replace ' + (hadRecord && hadChain ? 'the record file ' + name + ' and its chain '
                               : hadRecord ? 'the record file ' + name + ', which has no chain, '
                                           : 'the chain file ') +
                 (hadChain ? chainName + ' ' : '') + 'kept here with the two opened files?';
    } else if (chainBytes === null && hadChain) {
      question = (hadRecord ? 'Replace the record file ' + name + ' kept here? Its chain '
                            : 'A chain ') + chainName +
                 ' kept here goes too: it belongs to the record kept here, and the opened one ' +
                 'comes without a chain (the program begins a new one at its next trial).';
    } else if (hadRecord) {
      question = 'Replace the record file ' + name + ' kept here?';
    }
    if (question !== null && !window.confirm(question)) {
      say('Nothing was replaced.');
      done();
      return;
    }
    FS.writeFile(path, bytes);
    if (chainBytes !== null) {
      FS.writeFile(chainPath, chainBytes);
    } else if (hadChain) {
      FS.unlink(chainPath);
    }
    flush(function(error) {
      say(error ? 'Could not keep ' + name + ' in the browser.'
                : name + (chainBytes !== null ? ' and its chain are' : ' is') + ' kept here (' +
                      lines + chainSaid + '); choose it with F in Change defaults, then A to ' +
                      'analyse it.');
      done();
    });
  }

  // On a page where the program was not started the record buttons say why; false elsewhere.
  var refusal = null;  // why the program was not started on this page
  function explainUnavailable() {
    if (refusal === null) return false;
    say(refusal);
    return true;
  }
  // A button clicked or tapped gives the keys back to the screen; one pressed from the keyboard
  // keeps the focus, so that Tab goes on from it.
  function backToScreen(event) {
    if (event.detail > 0 && !canvas.hidden) canvas.focus();
  }

  document.getElementById('full-screen').addEventListener('click', toggleFullScreen);
  document.getElementById('download').addEventListener('click', function(event) {
    if (explainUnavailable()) return;
    downloadRecord();
    backToScreen(event);
  });
  var picker = document.getElementById('open-file');
  var elsewhere = document.getElementById('elsewhere');
  var elsewhereText = document.getElementById('elsewhere-text');
  var takeOver = document.getElementById('take-over');
  document.getElementById('open').addEventListener('click', function() {
    if (explainUnavailable()) return;
    picker.click();
  });
  picker.addEventListener('change', function() {
    if (picker.files.length > 0) openRecord(Array.prototype.slice.call(picker.files));
    picker.value = '';
    canvas.focus();
  });
  canvas.addEventListener('mousedown', function() { canvas.focus(); });
  var startAgain = document.getElementById('start-again');
  if (startAgain !== null) {
    startAgain.addEventListener('click', function() { location.reload(); });
  }
  document.addEventListener('fullscreenchange', fit);

  // The folder is read from IndexedDB before the program starts, once this tab holds it. The
  // record's hash chain needs the browser's hashing, which only a secure page (https, or this
  // machine) has; so does the lock.
  Module.preRun = Module.preRun || [];
  Module.preRun.push(function() {
    // A study keeps the trials itself: the program's folder lasts only while the page is open.
    if (Module.study) {
      files = 'held';
      loaded = true;
      FS.mkdir(kFolder);
      FS.chdir(kFolder);
      return;
    }
    if (!(window.crypto && crypto.subtle)) {
      textLine('MORVANE cannot start at ' + location.origin + ': this is plain http, and not ' +
               'this machine.');
      textLine('On such a page the browser keeps back the hashing that protects the record ' +
               'files. Open MORVANE at an https:// address, or at http://localhost (or ' +
               'http://127.0.0.1) on the machine that serves it.');
      textLine('');
      textLine(kOriginRule);
      refusal = 'MORVANE has not started on this plain http page, so it keeps no record files ' +
                'here to download or open: see the screen above.';
      running = false;
      addRunDependency('secure-page');  // never removed: the program does not start
      return;
    }
    FS.mkdir(kFolder);
    addRunDependency('morvane-files');
    holdFiles(function() {
      FS.mount(IDBFS, {}, kFolder);
      FS.chdir(kFolder);
      FS.syncfs(true, function(error) {
        if (error) say('The browser keeps no files for this page: records last only until it is closed.');
        else sayIfEmpty();
        loaded = true;
        removeRunDependency('morvane-files');
      });
    });
  });

  // Files stay with the page's exact address; where a person finds none, this says why.
  var kOriginRule = 'The browser keeps MORVANE\'s settings and records for one page address, ' +
      'port included: ' + location.origin + ' sees none of those kept at another address or ' +
      'port. To bring a record here, download it where it is kept, then use "Open record" here.';
  function sayIfEmpty() {
    var kept = FS.readdir(kFolder).filter(function(name) { return name !== '.' && name !== '..'; });
    if (kept.length === 0) say('Nothing is kept here yet. ' + kOriginRule);
  }

  function textLine(line) {
    textScreen.hidden = false;
    textScreen.textContent += line + '\n';
  }
  Module.print = textLine;
  // Standard error is the text screen's too, but only while no graphics hide it: the runtime's
  // own warnings while the program shows its screens go to the console.
  Module.printErr = function(line) {
    if (canvas.hidden) textLine(line); else console.warn(line);
  };

  return {
    showCanvas: function() {
      textScreen.hidden = true;
      canvas.hidden = false;
      canvas.focus();
    },
    closeScreen: function() {
      shown = false;
      draw();
      canvas.hidden = true;
    },
    textLine: textLine,
    present: function(pixels, rgb) {
      var data = picture.data;
      for (var i = 0, j = 0; i < pixels.length; ++i, j += 4) {
        var colour = pixels[i] * 3;
        data[j] = rgb[colour];
        data[j + 1] = rgb[colour + 1];
        data[j + 2] = rgb[colour + 2];
        data[j + 3] = 255;
      }
      sourceContext.putImageData(picture, 0, 0);
      shown = true;
      draw();
    },
    keyWaitBegins: function() {
      ++keyWaits;
      sayChainProblems();
      resting = true;
      rest();
    },
    keyRead: function(code) { keysRead.push(code); },
    wakeOnKey: function(wakeUp) { wake = wakeUp; },
    tone: tone,
    // The opened record waiting for the program to check its chain, once: its path, or "".
    chainCheckDue: function() {
      if (chainCheck === null || chainCheck.taken) return '';
      chainCheck.taken = true;
      return kOpenedPath;
    },
    chainChecked: function(text) {
      var fields = text.split('\n'), waiting = chainCheck;
      chainCheck = null;
      waiting.then({status: fields[0], reason: fields[1] || ''});
    },
    finished: function(code) {
      running = false;
      tone(0);
      if (chainCheck !== null) {
        var waiting = chainCheck;
        chainCheck = null;
        waiting.then({status: 'unchecked', reason: ''});
      }
      if (files === 'held') {
        files = 'ended';
        releaseFiles();
      }
      if (audio) audio.context.close();
      say('MORVANE has ended (exit code ' + code + '). "Start again" or a reload starts it anew.');
      if (ended !== null) {
        stage.classList.add('ended');
        ended.hidden = false;
        startAgain.focus();
      }
    },
    // The screen's text as the program wrote it, for the live region.
    screenText: function(text) {
      if (spokenText !== null) spokenText.textContent = text;
    },
    // For tests and the curious: how many key waits have begun, the codes read, whether the
    // program waits for a key now, and the screen as drawn.
    keyWaits: function() { return keyWaits; },
    keysRead: function() { return keysRead.slice(); },
    waitingForKey: function() { return wake !== null; },
    screenPicture: function() { return source.toDataURL('image/png'); },
    // The sound graph's state ('none' before the first key or tap), whether it has run, and
    // the tones the program began and those of them begun with sound.
    sound: function() {
      return {state: audio ? audio.context.state : 'none', ran: soundRan, asked: tonesAsked,
              heard: tonesHeard};
    },
  };
})();
