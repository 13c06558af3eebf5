// The page around the program (linked with --pre-js): the canvas at the 4:3 shape with sharp
// even pixels, the keyboard turned into classic keys, the speaker on Web Audio, the files kept
// in IndexedDB, and the page's buttons.
var kScreenWidth = 320, kScreenHeight = 200;
var kFolder = '/morvane';

Module.page = (function() {
  var stage = document.getElementById('stage');
  var canvas = document.getElementById('screen');
  var context = canvas.getContext('2d');
  var textScreen = document.getElementById('text-screen');
  var status = document.getElementById('status');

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
    var width = Math.max(1, Math.round(stage.clientWidth * ratio));
    var height = Math.max(1, Math.round(stage.clientHeight * ratio));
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
  if (window.matchMedia) {
    window.matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)')
        .addEventListener('change', draw);
  }

  // --- The speaker: a square wave faded in and out over a millisecond and a half. ---------
  var kLevel = 6500 / 32768;
  var kRamp = 0.0015;
  var audio = null;
  var sounding = false;
  // Browsers let a page sound only after the person has pressed something.
  function startAudio() {
    if (audio !== null) return;
    audio = false;
    var AudioContextType = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextType) return;
    try {
      var audioContext = new AudioContextType();
      var oscillator = audioContext.createOscillator();
      var gain = audioContext.createGain();
      oscillator.type = 'square';
      gain.gain.value = 0;
      oscillator.connect(gain).connect(audioContext.destination);
      oscillator.start();
      audio = {context: audioContext, oscillator: oscillator, gain: gain};
    } catch (error) {
      audio = false;  // no sound device: the program runs silently
    }
  }
  function rampTo(level, at) {
    var gain = audio.gain.gain;
    gain.cancelScheduledValues(at);
    gain.setValueAtTime(gain.value, at);
    gain.linearRampToValueAtTime(level, at + kRamp);
  }
  function tone(hz) {
    if (!audio) return;
    var at = audio.context.currentTime;
    if (hz > 0) {
      audio.oscillator.frequency.setValueAtTime(hz, at);  // the phase runs on
      if (!sounding) rampTo(kLevel, at);
      sounding = true;
    } else if (sounding) {
      rampTo(0, at);
      sounding = false;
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
  function onKeyDown(event) {
    if (event.target && event.target.tagName === 'INPUT') return;
    if (isFullScreenToggle(event)) {
      event.preventDefault();
      if (!event.repeat) toggleFullScreen();
      return;
    }
    if (!ready) return;
    var modifiers = (event.shiftKey ? kShift : 0) | (event.ctrlKey ? kControl : 0) |
                    (event.altKey ? kAlt : 0) | (event.metaKey ? kMeta : 0);
    // A held key repeats; one press is one answer.
    var deliver = !event.repeat && running;
    var name = allocateUTF8(event.key);
    var taken = Module._morvane_web_key_down(name, modifiers, deliver ? 1 : 0);
    _free(name);
    if (!taken) return;  // a modifier alone, a dead key, a browser shortcut
    event.preventDefault();
    startAudio();
    if (!deliver) return;
    if (wake !== null) {
      var wakeUp = wake;
      wake = null;
      wakeUp();
    }
  }
  document.addEventListener('keydown', onKeyDown, true);

  // Touch keys (the study page's buttons with data-key): each tap one press of that key.
  document.querySelectorAll('[data-key]').forEach(function(button) {
    button.addEventListener('click', function(event) {
      event.preventDefault();
      onKeyDown({key: button.dataset.key, repeat: false, shiftKey: false, ctrlKey: false,
                 altKey: false, metaKey: false, target: button, preventDefault: function() {}});
      canvas.focus();
    });
  });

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

  document.getElementById('full-screen').addEventListener('click', toggleFullScreen);
  document.getElementById('download').addEventListener('click', function(event) {
    event.currentTarget.blur();
    downloadRecord();
  });
  var picker = document.getElementById('open-file');
  var elsewhere = document.getElementById('elsewhere');
  var elsewhereText = document.getElementById('elsewhere-text');
  var takeOver = document.getElementById('take-over');
  document.getElementById('open').addEventListener('click', function(event) {
    event.currentTarget.blur();
    picker.click();
  });
  picker.addEventListener('change', function() {
    if (picker.files.length > 0) openRecord(Array.prototype.slice.call(picker.files));
    picker.value = '';
    canvas.focus();
  });
  canvas.addEventListener('mousedown', function() { canvas.focus(); });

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
      textLine('MORVANE needs a secure page address here: https://, or http://localhost on this');
      textLine('machine. Without it the browser keeps back what protects the record files.');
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
        loaded = true;
        removeRunDependency('morvane-files');
      });
    });
  });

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
    keyWaitBegins: function() { ++keyWaits; },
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
      say('MORVANE has ended (exit code ' + code + '). Reload the page to start it again.');
    },
    // For tests and the curious: how many key waits have begun, the codes read, whether the
    // program waits for a key now, and the screen as drawn.
    keyWaits: function() { return keyWaits; },
    keysRead: function() { return keysRead.slice(); },
    waitingForKey: function() { return wake !== null; },
    screenPicture: function() { return source.toDataURL('image/png'); },
  };
})();
