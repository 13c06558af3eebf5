// The participants' page of a study: the consent step, the participant's token kept in the
// browser so a reload goes on, the protocol the web study source's calls speak, and the check
// of the person's receipts against the study's signed log with libsodium's browser build.
(function() {
  'use strict';
  var kStore = 'morvane-study:' + location.pathname;  // one study a page address
  var kFetchTimeoutMs = 10000;
  var kCheckpointWaitMs = 5000;
  // A request whose outcome is not known (a 503, or no reply) is sent again: the server keeps
  // an answer once and gives a deal's open trial back. At most this many sendings, none begun
  // later than the window after the first; 1, 2, 4, 5 s, or the server's Retry-After when it
  // asks more, since a database restarting on a busy machine can stay away longer.
  var kMostSendings = 5;
  var kResendWindowMs = 20000;
  var kFirstWaitMs = 1000;
  var kLongestWaitMs = 5000;

  function byId(id) { return document.getElementById(id); }
  function say(text) { byId('study-status').textContent = text; }
  function grouped(n) { return Number(n).toLocaleString('en-US'); }

  // What the browser keeps for the study: the enrolment, the open trial, the receipts.
  function load() {
    try { return JSON.parse(localStorage.getItem(kStore)) || {}; } catch (e) { return {}; }
  }
  var kept = load();
  function save() { localStorage.setItem(kStore, JSON.stringify(kept)); }

  // A fault nothing here can get past: said on the page, and the program waits for ever, so
  // no trial is made up.
  function stop(sentence) {
    say(sentence + ' The test cannot go on; reload the page to try again.');
    byId('study-status').classList.add('fault');
    return new Promise(function() {});
  }

  function request(method, path, body, token) {
    var headers = {};
    if (token) headers['Authorization'] = 'Bearer ' + token;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    return fetch(path, {method: method, headers: headers, cache: 'no-store',
                        signal: AbortSignal.timeout(kFetchTimeoutMs),
                        body: body === undefined ? undefined : JSON.stringify(body)})
        .then(function(reply) {
          return reply.text().then(function(text) {
            return {status: reply.status, text: text, retryAfter: reply.headers.get('Retry-After')};
          });
        }).catch(function() { return {status: 0, text: ''}; });
  }

  // The wait before the next sending, or null once the bounds leave none.
  function waitBeforeResending(sendings, elapsedMs, retryAfter) {
    if (sendings < 1 || sendings >= kMostSendings) return null;
    var wait = kFirstWaitMs;
    for (var doubled = 1; doubled < sendings && wait < kLongestWaitMs; ++doubled) wait *= 2;
    if (/^[ \t]*[0-9]{1,9}[ \t]*$/.test(retryAfter || '')) wait = Math.max(wait, Number(retryAfter) * 1000);
    wait = Math.min(wait, kLongestWaitMs);
    return elapsedMs + wait > kResendWindowMs ? null : wait;
  }

  // The request, sent again while its outcome is not known; the last reply, with the number
  // of sendings made.
  function sendUntilKnown(method, path, body, what) {
    var first = performance.now();
    var send = function(sendings) {
      return request(method, path, body, kept.token).then(function(reply) {
        reply.sendings = sendings;
        if (reply.status !== 0 && reply.status !== 503) return reply;
        var wait = waitBeforeResending(sendings, performance.now() - first, reply.retryAfter);
        if (wait === null) return reply;
        say('The study\'s server could not tell whether it kept ' + what + '; asking again\u2026');
        return new Promise(function(wake) { setTimeout(wake, wait); }).then(function() {
          return send(sendings + 1);
        });
      });
    };
    return send(1);
  }
  function errorOf(reply) {
    try { return JSON.parse(reply.text).error || ''; } catch (e) { return ''; }
  }
  function jsonOf(reply, what) {
    try { return Promise.resolve(JSON.parse(reply.text)); } catch (e) {
      return stop('The study\'s server answered ' + what + ' outside its protocol.');
    }
  }
  function api(method, path, body, expected, what) {
    return sendUntilKnown(method, path, body, what).then(function(reply) {
      var sent = reply.sendings > 1 ? ' (sent ' + reply.sendings + ' times)' : '';
      if (reply.status === 0) return stop('The study\'s server cannot be reached (' + what + ')' + sent + '.');
      if (expected.indexOf(reply.status) < 0) {
        return stop('The study\'s server refused ' + what + ': ' + reply.status + ' ' + errorOf(reply) + sent);
      }
      if (reply.sendings > 1) say('');
      return reply;
    });
  }

  // --- Hashes and the log, with libsodium. -----------------------------------------------
  var sodium = null;
  var sodiumReady = window.sodium ? window.sodium.ready.then(function() { sodium = window.sodium; })
                                  : Promise.reject(new Error('libsodium is missing'));
  sodiumReady.catch(function() {});
  function bytesOf(text) { return new TextEncoder().encode(text); }
  function concat(parts) {
    var length = parts.reduce(function(sum, part) { return sum + part.length; }, 0);
    var out = new Uint8Array(length);
    for (var i = 0, at = 0; i < parts.length; at += parts[i].length, ++i) out.set(parts[i], at);
    return out;
  }
  function sha256(bytes) { return sodium.crypto_hash_sha256(bytes); }
  function leafHash(entry) { return sha256(concat([new Uint8Array([0]), bytesOf(entry)])); }
  function nodeHash(left, right) { return sha256(concat([new Uint8Array([1]), left, right])); }
  function equal(a, b) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
  }
  function base64(text) { return sodium.from_base64(text, sodium.base64_variants.ORIGINAL); }
  function hex(text) { return sodium.from_hex(text); }

  // The commitment opens to the target with the nonce: SHA-256(digit ‖ nonce).
  function commitmentOpens(commitment, target, nonce) {
    if (!/^[0-9a-f]{64}$/.test(commitment) || !/^[0-9a-f]{64}$/.test(nonce)) return false;
    return sodium.to_hex(sha256(concat([bytesOf(String(target)), hex(nonce)]))) === commitment;
  }

  // The root an inclusion proof gives for the leaf at `index` in a tree of `size` (RFC 9162).
  function rootFromProof(index, size, leaf, path) {
    if (index >= size) return null;
    var fn = index, sn = size - 1, r = leaf;
    for (var i = 0; i < path.length; ++i) {
      if (sn === 0) return null;
      var p = hex(path[i]);
      if (fn % 2 === 1 || fn === sn) {
        r = nodeHash(p, r);
        if (fn % 2 === 0) {
          while (fn % 2 === 0 && fn !== 0) { fn = Math.floor(fn / 2); sn = Math.floor(sn / 2); }
        }
      } else {
        r = nodeHash(r, p);
      }
      fn = Math.floor(fn / 2);
      sn = Math.floor(sn / 2);
    }
    return sn === 0 ? r : null;
  }

  // The verifier key `<origin>+<key id hex>+<base64 of 0x01 ‖ key>`, its id checked.
  function readKey(text) {
    // The base64 may hold '+' too: the origin and the id end at the first two.
    var first = text.indexOf('+'), second = text.indexOf('+', first + 1);
    if (first < 0 || second < 0) return null;
    var parts = [text.substring(0, first), text.substring(first + 1, second), text.substring(second + 1).trim()];
    var raw;
    try { raw = base64(parts[2]); } catch (e) { return null; }
    if (raw.length !== 33 || raw[0] !== 1) return null;
    var id = sha256(concat([bytesOf(parts[0]), new Uint8Array([0x0a]), raw])).subarray(0, 4);
    if (sodium.to_hex(id) !== parts[1]) return null;
    return {origin: parts[0], id: id, key: raw.subarray(1)};
  }

  // A signed note's size and root, or the first thing that does not hold.
  function readCheckpoint(text, key) {
    var blank = text.indexOf('\n\n');
    if (blank < 0) return {fault: 'the checkpoint is no signed note'};
    var body = text.substring(0, blank + 1);
    var lines = body.split('\n');
    if (lines.length < 4 || lines[0] !== key.origin) return {fault: 'the checkpoint is not this study\'s'};
    var size = Number(lines[1]);
    if (!/^(0|[1-9][0-9]*)$/.test(lines[1])) return {fault: 'the checkpoint has no size'};
    var root;
    try { root = base64(lines[2]); } catch (e) { return {fault: 'the checkpoint has no root hash'}; }
    var prefix = '\u2014 ' + key.origin + ' ';
    var verified = text.substring(blank + 2).split('\n').some(function(line) {
      if (line.indexOf(prefix) !== 0) return false;
      var signature;
      try { signature = base64(line.substring(prefix.length)); } catch (e) { return false; }
      return signature.length === 68 && equal(signature.subarray(0, 4), key.id) &&
             sodium.crypto_sign_verify_detached(signature.subarray(4), bytesOf(body), key.key);
    });
    if (!verified) return {fault: 'the checkpoint\'s signature does not hold'};
    return {size: size, root: root};
  }

  // --- The trial seam's calls. -------------------------------------------------------------
  function enrol() {
    if (kept.token) return Promise.resolve();
    return api('POST', 'api/participants', {}, [201], 'the enrolment').then(function(reply) {
      return jsonOf(reply, 'the enrolment');
    }).then(function(enrolment) {
      kept = {participant: enrolment.participant, token: enrolment.token,
              testType: enrolment.test_type, runs: enrolment.runs, trialsPerRun: enrolment.trials_per_run,
              colour: Number(enrolment.colour), sound: Number(enrolment.sound),
              visual: Number(enrolment.visual), answeredInRun: 0, receipts: [], checked: 0};
      save();
      showProgress();
    });
  }

  function beginRun() {
    return enrol().then(function() {
      return {testType: kept.testType, colour: kept.colour, sound: kept.sound, visual: kept.visual,
              trials: kept.trialsPerRun - kept.answeredInRun};
    });
  }

  function deal() {
    // A trial dealt before a reload is still the open one: the server deals no other until
    // it is answered.
    var dealt = kept.open ? Promise.resolve(kept.open) :
        api('POST', 'api/trials', {}, [201, 409], 'a new trial').then(function(reply) {
          // A 409 that names a trial is the participant's trial still open (a deal sent again
          // after its reply was lost): it goes on. One that names none: no run is left.
          var conflict = null;
          if (reply.status === 409) {
            try { conflict = JSON.parse(reply.text); } catch (e) { conflict = null; }
            if (!(conflict && typeof conflict === 'object' && 'trial' in conflict)) return null;
          }
          return jsonOf(reply, 'a new trial').then(function(trial) {
            var places = String(trial.places);
            if (!/^[1-5]{5}$/.test(places) || places.split('').sort().join('') !== '12345') {
              return stop('The study\'s server dealt something other than the five symbols.');
            }
            if ((kept.testType === 'C') !== (typeof trial.commitment === 'string')) {
              return stop(kept.testType === 'C' ? 'A clairvoyance trial came without a commitment.'
                                                : 'A precognition trial came with a commitment: its target was drawn before the answer.');
            }
            kept.open = {trial: trial.trial, run: trial.run, index: trial.index, places: places,
                         commitment: trial.commitment};
            save();
            return kept.open;
          });
        });
    return dealt.then(function(open) {
      if (open === null) {
        kept.done = true;
        save();
        showProgress();
        return null;
      }
      return open.places.split('').map(Number);
    });
  }

  function answer(key, elapsedMs) {
    var open = kept.open;
    var body = key === 'Q' ? {answer: 'Q'} : {answer: Number(key), elapsed_ms: elapsedMs};
    return api('POST', 'api/trials/' + open.trial + '/answer', body, [200, 409], 'the answer')
        .then(function(reply) {
          if (key === 'Q') {
            delete kept.open;
            kept.answeredInRun = 0;
            save();
            return null;
          }
          return jsonOf(reply, 'the answer').then(function(stored) {
            return sodiumReady.then(function() {
              var target = Number(stored.target);
              // A 409 to this answer sent again is this answer's result, unless its hit says
              // the trial kept another (sent before a reload).
              var ours = reply.status === 200 ||
                  (reply.sendings > 1 && Boolean(stored.hit) === (Number(key) === target));
              var fault = null;
              if (!(target >= 1 && target <= 5)) fault = 'no target';
              else if (open.commitment && !commitmentOpens(open.commitment, target, String(stored.nonce))) {
                fault = 'a commitment that does not open to its target';
              } else if (reply.status === 200 && Boolean(stored.hit) !== (Number(key) === target)) {
                fault = 'a hit that is not the answer\'s';
              }
              else if (typeof stored.line !== 'string' || stored.line.length !== 43) fault = 'no record line';
              if (fault) return stop('The study\'s server answered with ' + fault + '.');
              kept.receipts.push({entry: stored.entry, trial: open.trial, run: open.run, index: open.index,
                                  // A 409 is the first answer's result: unless it is this
                                  // answer's, the log holds the answer, not this key.
                                  line: stored.line, answer: ours ? Number(key) : null, target: target,
                                  hit: Boolean(stored.hit), places: open.places});
              delete kept.open;
              kept.answeredInRun = (kept.answeredInRun + 1) % kept.trialsPerRun;
              save();
              showProgress();
              return target;
            });
          });
        });
  }

  // Fetches the key and a checkpoint that holds every receipt, checks its signature and each
  // receipt's entry and inclusion proof, and says the outcome.
  function checkReceipts() {
    var receipts = kept.receipts;
    if (receipts.length === 0) return Promise.resolve();
    var last = receipts.reduce(function(most, r) { return Math.max(most, r.entry); }, 0);
    var key = null;
    var fault = function(sentence) {
      kept.verdict = {fault: sentence};
      save();
      showProgress();
    };
    // The server signs within a second of a stored trial: wait up to five for one that holds
    // the run's last entry.
    var giveUp = Date.now() + kCheckpointWaitMs;
    var checkpoint = function() {
      return request('GET', 'api/checkpoint').then(function(reply) {
        if (reply.status !== 200) return {fault: 'no checkpoint could be fetched'};
        var read = readCheckpoint(reply.text, key);
        if (read.fault || read.size > last || Date.now() > giveUp) return read;
        return new Promise(function(wake) { setTimeout(wake, 200); }).then(checkpoint);
      });
    };
    say('Checking your receipts against the study\'s log\u2026');
    return sodiumReady.then(function() {
      return request('GET', 'api/key');
    }).then(function(reply) {
      key = reply.status === 200 ? readKey(reply.text) : null;
      if (key === null) return fault('the study\'s key could not be read');
      if (kept.key && kept.key !== reply.text.trim()) return fault('the study\'s key is not the one it showed before');
      kept.key = reply.text.trim();
      return checkpoint().then(function(head) {
        if (head.fault) return fault(head.fault);
        if (head.size <= last) return fault('no checkpoint holds your last trial');
        var each = receipts.map(function(receipt) {
          return Promise.all([
            request('GET', 'api/entries?start=' + receipt.entry + '&end=' + (receipt.entry + 1)),
            request('GET', 'api/proof?entry=' + receipt.entry + '&size=' + head.size),
          ]).then(function(replies) {
            if (replies[0].status !== 200 || replies[1].status !== 200) return 'entry ' + receipt.entry + ' could not be fetched';
            var entryText = replies[0].text.replace(/\n$/, '');
            var entry;
            try { entry = JSON.parse(entryText); } catch (e) { return 'entry ' + receipt.entry + ' is not a trial'; }
            if (entry.line !== receipt.line || Number(entry.target) !== receipt.target ||
                (receipt.answer !== null && String(entry.answer) !== String(receipt.answer))) {
              return 'entry ' + receipt.entry + ' is not the trial you were shown';
            }
            var proof;
            try { proof = JSON.parse(replies[1].text); } catch (e) { return 'no proof for entry ' + receipt.entry; }
            var root = rootFromProof(receipt.entry, head.size, leafHash(entryText), proof.path || []);
            if (root === null || !equal(root, head.root)) return 'entry ' + receipt.entry + ' is not in the checkpoint';
            return null;
          });
        });
        return Promise.all(each).then(function(faults) {
          var first = faults.filter(function(f) { return f !== null; })[0];
          if (first) return fault(first);
          kept.verdict = {size: head.size, trials: receipts.length};
          save();
          showProgress();
        });
      });
    });
  }

  function endRun() { return checkReceipts(); }

  // --- What the person sees beside the screen. --------------------------------------------
  function showProgress() {
    var receipts = kept.receipts || [];
    var hits = receipts.filter(function(r) { return r.hit; }).length;
    var lines = [];
    if (kept.participant) lines.push('You are participant ' + kept.participant + '.');
    if (receipts.length > 0) {
      lines.push('You named ' + hits + ' of ' + receipts.length + ' targets; chance alone gives ' +
                 (receipts.length / 5).toLocaleString('en-US') + ' on average.');
    }
    if (kept.verdict && kept.verdict.fault) {
      lines.push('Your receipts do NOT check against the study\'s log: ' + kept.verdict.fault + '.');
    } else if (kept.verdict) {
      lines.push('Your ' + kept.verdict.trials + ' trials are in the study\'s log: checkpoint ' +
                 grouped(kept.verdict.size) + ', verified.');
    }
    if (kept.done) lines.push('You have taken every run of this study. Thank you.');
    var result = byId('study-result');
    result.textContent = lines.join('\n');
    result.dataset.verdict = kept.verdict ? (kept.verdict.fault ? 'refused' : 'verified') : '';
    result.dataset.done = kept.done ? 'yes' : '';
    say(kept.verdict && kept.verdict.fault ? '' : byId('study-status').classList.contains('fault') ?
        byId('study-status').textContent : '');
  }

  // --- The consent step, then the program. ------------------------------------------------
  function startProgram() {
    byId('consent').hidden = true;
    byId('program').hidden = false;
    var script = document.createElement('script');
    script.src = 'morvane.js';
    document.body.appendChild(script);
  }

  window.Module = {study: {beginRun: beginRun, deal: deal, answer: answer, endRun: endRun,
                           kept: function() { return JSON.parse(JSON.stringify(kept)); }}};

  request('GET', 'api/entries?start=0&end=1').then(function(reply) {
    var title = 'A study';
    try { title = JSON.parse(reply.text).study || title; } catch (e) {}
    document.title = title + ' \u2014 MORVANE';
    byId('study-title').textContent = title;
  });
  if (location.protocol !== 'https:') {
    byId('https-note').textContent = 'This page is not on https: anyone on this network could ' +
        'read your participant token, and take the test in your name. Ask for the https address.';
  }
  showProgress();
  if (kept.token) {
    byId('consent-text').hidden = true;
    byId('agree').textContent = 'Go on where you stopped';
  }
  byId('agree').addEventListener('click', startProgram);
})();
