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

  // --- Files: the program's folder kept in IndexedDB. --------------------------------------
  function say(text) { status.textContent = text; }

  function recordFileName() { return UTF8ToString(Module._morvane_web_record_file_name()); }

  function downloadRecord() {
    var name = recordFileName();
    var path = kFolder + '/' + name;
    if (!FS.analyzePath(path).exists) {
      say('There is no record file ' + name + ' yet.');
      return;
    }
    var bytes = FS.readFile(path);
    var link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function() { URL.revokeObjectURL(link.href); }, 0);
    say(name + ' downloaded (' + bytes.length + ' bytes).');
  }

  function openRecord(file) {
    var nameBuffer = allocateUTF8(file.name);
    var name = UTF8ToString(Module._morvane_web_record_name_for(nameBuffer));
    _free(nameBuffer);
    if (name === '') {
      say(file.name + ' is not a record file name: up to 8 letters, digits or - _ ( ) & ^ % $ # @ ! { }, then .ESP');
      return;
    }
    var path = kFolder + '/' + name;
    if (FS.analyzePath(path).exists && !window.confirm('Replace the record file ' + name + ' kept here?')) {
      return;
    }
    file.arrayBuffer().then(function(contents) {
      FS.writeFile(path, new Uint8Array(contents));
      FS.syncfs(false, function(error) {
        say(error ? 'Could not keep ' + name + ' in the browser.'
                  : name + ' is kept here; choose it with F in Change defaults, then A to analyse it.');
      });
    });
  }

  document.getElementById('full-screen').addEventListener('click', toggleFullScreen);
  document.getElementById('download').addEventListener('click', function(event) {
    event.currentTarget.blur();
    downloadRecord();
  });
  var picker = document.getElementById('open-file');
  document.getElementById('open').addEventListener('click', function(event) {
    event.currentTarget.blur();
    picker.click();
  });
  picker.addEventListener('change', function() {
    if (picker.files.length > 0) openRecord(picker.files[0]);
    picker.value = '';
    canvas.focus();
  });
  canvas.addEventListener('mousedown', function() { canvas.focus(); });

  // The folder is read from IndexedDB before the program starts. The record's hash chain
  // needs the browser's hashing, which only a secure page (https, or this machine) has.
  Module.preRun = Module.preRun || [];
  Module.preRun.push(function() {
    // A study keeps the trials itself: the program's folder lasts only while the page is open.
    if (Module.study) {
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
    FS.mount(IDBFS, {}, kFolder);
    FS.chdir(kFolder);
    addRunDependency('morvane-files');
    FS.syncfs(true, function(error) {
      if (error) say('The browser keeps no files for this page: records last only until it is closed.');
      removeRunDependency('morvane-files');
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
    finished: function(code) {
      running = false;
      tone(0);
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
