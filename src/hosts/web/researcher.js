// The researcher's page: the results object of /api/results/stream as it changes, read with
// fetch so that the admin token (the address's part after "#") goes in an Authorization header
// and never into a URL; under a blind plan the server sends counts and the decision only, and
// the page shows nothing else.
(function() {
  'use strict';
  var token = location.hash.slice(1);
  var kRetryMs = 1000;
  // P(sup |W(t)| >= c, 0 <= t <= 1) = 0.05 for Brownian motion: the band that holds over the
  // whole walk at once, ±c·sqrt(0.16·N) for N trials, not trial by trial.
  var kSimultaneous95 = 2.2414;

  function byId(id) { return document.getElementById(id); }
  function grouped(n) { return Number(n).toLocaleString('en-US'); }
  function fixed(x, digits) { return x === null || x === undefined ? '\u2014' : Number(x).toFixed(digits); }
  function pValue(p) {
    if (p === null || p === undefined) return '\u2014';
    return p < 0.0001 ? Number(p).toExponential(2) : Number(p).toFixed(4);
  }
  // A factor beyond a double's range has its logarithm only.
  function bayesFactor(factor) {
    if (factor.bf10 === null && factor.log10_bf10 !== null) return '10^' + fixed(factor.log10_bf10, 2);
    return fixed(factor.bf10, 3);
  }
  function row(cells, header) {
    var tr = document.createElement('tr');
    cells.forEach(function(cell) {
      var td = document.createElement(header ? 'th' : 'td');
      td.textContent = cell;
      tr.appendChild(td);
    });
    return tr;
  }
  function fill(table, header, rows) {
    table.replaceChildren(row(header, true));
    rows.forEach(function(cells) { table.appendChild(row(cells)); });
  }
  function authorized() { return {headers: {Authorization: 'Bearer ' + token}, cache: 'no-store'}; }

  var plan = {};
  fetch('api/entries?start=0&end=1', {cache: 'no-store'}).then(function(reply) { return reply.text(); })
      .then(function(text) {
        try { plan = JSON.parse(text); } catch (e) { plan = {}; }
        if (plan.study) {
          byId('title').textContent = plan.study;
          document.title = plan.study + ': the researcher\'s page';
        }
      });

  // --- One results object on the page. -------------------------------------------------------
  var latest = null;
  function show(results) {
    latest = results;
    var stopping = results.stopping || {};
    var trials = results.blind ? results.trials : (results.total ? results.total.trials : stopping.trials);
    var parts = [grouped(results.participants || 0) + ' participants', grouped(trials || 0) + ' trials'];
    if (plan.max_trials) parts[1] += ' of ' + grouped(plan.max_trials);
    parts.push('decision: ' + stopping.decision);
    if (stopping.next_look) parts.push('next look at ' + grouped(stopping.next_look) + ' trials');
    if (results.blind) parts.push('blind until the study ends');
    byId('state').textContent = parts.join(', ') + '.';

    var looks = (stopping.looks || []).map(function(look) {
      var state = stopping.last_look && look <= stopping.last_look ? 'read' : 'to come';
      if (look === stopping.last_look) state = 'read: ' + stopping.decision;
      return [grouped(look), state];
    });
    var header = ['look at trials', 'state'];
    if (stopping.by_prior) {
      header.push('Bayes factors at the last look (the first decides)');
      looks.forEach(function(cells, i) {
        cells.push(stopping.looks[i] === stopping.last_look ? stopping.by_prior.map(function(factor) {
          return factor.prior + ' BF10 ' + bayesFactor(factor);
        }).join(', ') : '');
      });
    }
    fill(byId('stopping'), header, looks);

    byId('pooled').hidden = !!results.blind;
    byId('people').hidden = !!results.blind;
    if (results.blind) {
      byId('figures').replaceChildren();
      byId('chart').replaceChildren();
      byId('participants').replaceChildren();
      byId('people-summary').textContent = '';
      return;
    }
    var kinds = [['all', results.total], ['clairvoyance', results.clairvoyance], ['precognition', results.precognition]];
    fill(byId('figures'), ['trials', 'type', 'hits', 'hit rate', 'expected', 'z', 'P(X \u2265 hits)', '95 % interval', 'BF10'],
         kinds.filter(function(kind) { return kind[1] && kind[1].trials > 0; }).map(function(kind) {
           var s = kind[1];
           return [grouped(s.trials), kind[0], grouped(s.hits), fixed(s.hit_rate, 4), fixed(s.expected_hits, 1),
                   fixed(s.z, 3), pValue(s.p_at_least),
                   s.ci95 ? fixed(s.ci95[0], 4) + ' to ' + fixed(s.ci95[1], 4) : '\u2014', fixed(s.bf10, 3)];
         }));
    drawChart(results.runs || []);
    showParticipants(results.runs || []);
  }

  // Each participant's runs, in the order of the log; a run short of the plan's trials ended early.
  function showParticipants(runs) {
    var people = {};
    var order = [];
    runs.forEach(function(run) {
      var name = String(run.file).replace(/^.*\//, '').replace(/\.ESP$/i, '');
      if (!people[name]) { people[name] = []; order.push(name); }
      people[name].push(run);
    });
    var early = 0;
    var rows = order.map(function(name) {
      var own = people[name];
      var trials = 0, hits = 0, short = 0;
      own.forEach(function(run) {
        trials += run.trials;
        hits += run.hits;
        if (plan.trials_per_run && run.trials < plan.trials_per_run) ++short;
      });
      early += short;
      return [name, String(own.length), own.map(function(run) { return run.hits + '/' + run.trials; }).join('  '),
              grouped(hits) + '/' + grouped(trials), String(short)];
    });
    fill(byId('participants'), ['participant', 'runs', 'hits/trials by run', 'hits/trials', 'runs stopped early'], rows);
    byId('people-summary').textContent = grouped(order.length) + ' participants have taken ' +
        grouped(runs.length) + ' runs; ' + grouped(early) + ' stopped early.';
  }

  // Hits minus the expected fifth, run by run, with chance's simultaneous 95 % band.
  function drawChart(runs) {
    var kWidth = 640, kHeight = 260, kLeft = 50, kBottom = 30, kTop = 10, kRight = 10;
    var points = [[0, 0]];
    var trials = 0, hits = 0;
    runs.forEach(function(run) {
      trials += run.trials;
      hits += run.hits;
      points.push([trials, hits - trials / 5]);
    });
    var n = Math.max(trials, 1);
    var band = kSimultaneous95 * Math.sqrt(0.16 * n);
    var most = Math.max(band, Math.max.apply(null, points.map(function(p) { return Math.abs(p[1]); }))) * 1.1;
    var x = function(t) { return kLeft + (kWidth - kLeft - kRight) * t / n; };
    var y = function(v) { return kTop + (kHeight - kTop - kBottom) * (most - v) / (2 * most); };
    var svg = ['<svg xmlns="http://www.w3.org/2000/svg" width="' + kWidth + '" height="' + kHeight + '" role="img" ' +
               'aria-label="cumulative hits minus expected">'];
    svg.push('<rect x="' + x(0) + '" y="' + y(band) + '" width="' + (x(n) - x(0)) + '" height="' + (y(-band) - y(band)) +
             '" fill="#e4e4e4"/>');
    svg.push('<line x1="' + x(0) + '" y1="' + y(0) + '" x2="' + x(n) + '" y2="' + y(0) + '" stroke="#888"/>');
    svg.push('<polyline fill="none" stroke="#1050c0" stroke-width="2" points="' +
             points.map(function(p) { return x(p[0]).toFixed(1) + ',' + y(p[1]).toFixed(1); }).join(' ') + '"/>');
    svg.push('<text x="' + kLeft + '" y="' + (kHeight - 8) + '">0</text>');
    svg.push('<text x="' + (x(n) - 60) + '" y="' + (kHeight - 8) + '">' + grouped(trials) + ' trials</text>');
    svg.push('<text x="4" y="' + (y(band) + 4) + '">+' + band.toFixed(1) + '</text>');
    svg.push('<text x="4" y="' + (y(-band) + 4) + '">\u2212' + band.toFixed(1) + '</text>');
    svg.push('</svg>');
    byId('chart').innerHTML = svg.join('') +
        '<p>The grey band: where chance keeps the whole walk up to ' + grouped(trials) +
        ' trials with 95 % probability (\u00b1 2.241 \u221a(0.16 n), at every trial at once).</p>';
  }

  // --- The stream: each event one results object. -----------------------------------------
  function say(text, fault) {
    byId('connection').textContent = text;
    byId('connection').classList.toggle('fault', !!fault);
  }
  function stream() {
    fetch('api/results/stream', authorized()).then(function(reply) {
      if (reply.status === 401) {
        say('The admin token after "#" in this address is not the study\'s: open the researcher\'s URL the server printed.', true);
        return;
      }
      if (!reply.ok || !reply.body) throw new Error(String(reply.status));
      say('Live: the figures change as trials are stored.');
      var reader = reply.body.getReader();
      var decoder = new TextDecoder();
      var pending = '';
      var read = function() {
        return reader.read().then(function(part) {
          if (part.done) throw new Error('the stream ended');
          pending += decoder.decode(part.value, {stream: true});
          var end;
          while ((end = pending.indexOf('\n\n')) >= 0) {
            var event = pending.substring(0, end);
            pending = pending.substring(end + 2);
            var data = event.split('\n').filter(function(line) { return line.indexOf('data:') === 0; })
                .map(function(line) { return line.substring(5).replace(/^ /, ''); }).join('\n');
            if (data) {
              try { show(JSON.parse(data)); } catch (e) { /* a partial object is never sent */ }
            }
          }
          return read();
        });
      };
      return read();
    }).catch(function() {
      say('The stream was cut; connecting again\u2026', true);
      setTimeout(stream, kRetryMs);
    });
  }

  function checkpoint() {
    fetch('api/checkpoint', {cache: 'no-store'}).then(function(reply) {
      return reply.ok ? reply.text() : null;
    }).then(function(text) {
      if (text) byId('checkpoint').textContent = text;
    }).catch(function() {}).then(function() { setTimeout(checkpoint, 2000); });
  }

  byId('export').addEventListener('click', function() {
    byId('export-state').textContent = 'exporting\u2026';
    fetch('api/export', authorized()).then(function(reply) {
      if (!reply.ok) throw new Error(String(reply.status));
      return reply.blob();
    }).then(function(blob) {
      var link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = 'study-export.tar';
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(function() { URL.revokeObjectURL(link.href); }, 0);
      byId('export-state').textContent = 'saved as study-export.tar (' + grouped(blob.size) + ' bytes)';
    }).catch(function(error) {
      byId('export-state').textContent = 'the export failed: ' + error.message;
    });
  });

  window.researcherPage = {latest: function() { return latest; }};
  if (!token) {
    say('This address has no admin token after "#": open the researcher\'s URL the server printed.', true);
  } else {
    stream();
  }
  checkpoint();
})();
