// The built-in pages: plain HTML with no outside resource; the researcher's page asks for the
// results every two seconds with the token from its address's fragment.
#include "server/builtin_pages.h"

namespace morvane::server {

// The view is over a string literal, so it stays valid for the life of the process and each call
// gives the same text. The script reads the token once, when the page loads, so a changed fragment
// needs a reload. A refusal's "error" sentence, or a failed fetch, replaces the state line, while
// the results shown last stay below it. Everything is written through textContent, so text in the
// results is never read as markup.
std::string_view ResearcherPage() {
  return R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>MORVANE study: results</title>
<meta name="referrer" content="no-referrer">
<style>body{font-family:sans-serif;margin:2em}pre{background:#f4f4f4;padding:1em;overflow:auto}</style>
</head><body>
<h1>Study results</h1>
<p id="state">Reading the results...</p>
<pre id="results"></pre>
<script>
const token = location.hash.slice(1);
async function show() {
  try {
    const answer = await fetch('/api/results', {headers: {Authorization: 'Bearer ' + token}});
    const body = await answer.json();
    if (!answer.ok) throw new Error(body.error || answer.statusText);
    const stopping = body.stopping || {};
    document.getElementById('state').textContent =
        'Trials: ' + stopping.trials + ', decision: ' + stopping.decision +
        (stopping.next_look ? ', next look at ' + stopping.next_look : '') + '.';
    document.getElementById('results').textContent = JSON.stringify(body, null, 2);
  } catch (error) {
    document.getElementById('state').textContent = 'No results: ' + error.message;
  }
}
show();
setInterval(show, 2000);
</script>
</body></html>
)html";
}

std::string_view ParticipantsPage() {
  // The "html" delimiter lets quotes and parentheses stand unescaped; only a closing parenthesis
  // followed by html and a quote ends the literal.
  return R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>MORVANE study</title>
<style>body{font-family:sans-serif;margin:2em;max-width:40em}</style></head><body>
<h1>A MORVANE study</h1>
<p>This server deals, scores and stores the trials of an ESP study. Take part with the
scripted program: <code>morvane-script --study</code> and this page's address.</p>
</body></html>
)html";
}

}  // namespace morvane::server
