#pragma once

namespace blorp {

// The phone remote served at GET /: one self-contained page (no external files). It shows
// the clips from /sounds in pages of 16 as tabs, filling the screen below its header, a
// search field that filters every page by label (folded as the board's find box folds it:
// accents, case, runs of spaces, "-" and "_"), a now-playing strip fed by the /events stream
// with the board's MM:SS times, Stop, Random and Replay, and the client name kept in
// localStorage. Labels break between words only, shrinking to fit their tile. It reconnects by itself when
// the server comes back. The page size and the colours are the board's, filled in by
// WebAppFiles::remotePage() for the markers @PAGE_SIZE@, @BAR@ and @PALETTE@.
inline constexpr const char remotePageTemplate[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="theme-color" content="@BAR@">
<title>Blorptastic Remote</title>
<link rel="manifest" href="/manifest.webmanifest">
<link rel="icon" type="image/png" href="/icon.png">
<link rel="apple-touch-icon" href="/icon.png">
<style>
  :root { color-scheme: dark; @PALETTE@ }
  * { box-sizing: border-box; }
  html, body { margin: 0; overflow-x: hidden; }
  /* A column as high as the screen: the header, then the grid taking the rest. */
  body { font-family: system-ui, -apple-system, "Segoe UI", sans-serif; background: var(--screen); color: #fff;
         -webkit-tap-highlight-color: transparent; display: flex; flex-direction: column; min-height: 100vh;
         min-height: 100dvh; }
  button, input { font: inherit; color: inherit; }
  button { cursor: pointer; border: 0; border-radius: 8px; min-height: 44px; touch-action: manipulation; }
  header { position: sticky; top: 0; z-index: 2; background: var(--bar); padding: 8px 10px 10px;
           box-shadow: 0 2px 6px rgba(0,0,0,.5); }
  .row { display: flex; gap: 8px; align-items: center; }
  h1 { font-size: 1.05rem; margin: 0; flex: 1; min-width: 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
  #connection { font-size: .8rem; color: #aaa; white-space: nowrap; }
  #connection.live { color: var(--on); }
  #connection.lost { color: var(--error); }
  #nowPlaying { margin-top: 8px; background: var(--panel); border-radius: 8px; padding: 8px 10px; }
  #nowLabel { font-weight: 600; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; min-width: 0; flex: 1; }
  #nowTime { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: .85rem; color: #ddd; white-space: nowrap; }
  #progress { height: 6px; margin-top: 6px; border-radius: 3px; background: var(--empty); overflow: hidden; }
  #progressBar { height: 100%; width: 0; background: var(--red); }
  #nowPlaying.idle #nowLabel { color: #888; font-weight: normal; }
  .controls { margin-top: 8px; }
  .controls button { flex: 1; font-weight: 700; }
  #stop { background: var(--off); }
  #random { background: linear-gradient(var(--random-top), var(--random-bottom)); }
  #replay { background: linear-gradient(var(--replay-top), var(--replay-bottom)); }
  .fields { margin-top: 8px; }
  .fields input { flex: 1; min-width: 0; min-height: 44px; padding: 0 10px; border-radius: 8px; border: 1px solid #4a4a4a;
                  background: #262626; }
  #clientName { flex: 0 1 40%; }
  /* One row of tabs while each can be a finger wide, else two rows (see the narrow rule below). */
  #tabs { display: grid; grid-template-columns: repeat(var(--tab-columns, 1), minmax(0, 1fr)); gap: 6px; margin-top: 8px; }
  .tab { background: linear-gradient(var(--page-top), var(--page-bottom)); font-weight: 700; padding: 0; min-width: 0; }
  .tab[aria-selected="true"] { background: linear-gradient(var(--page-active-top), var(--page-active-bottom)); color: #10243c; }
  .tab.playing { box-shadow: 0 0 0 2px var(--glow), 0 0 8px var(--glow); }
  /* Floats over the bottom of the grid instead of pushing it down. */
  #message { position: fixed; left: 10px; right: 10px; bottom: calc(10px + env(safe-area-inset-bottom, 0px));
             z-index: 3; margin: 0; padding: 10px; border-radius: 8px; background: #3a1f1f; color: var(--error);
             box-shadow: 0 2px 10px rgba(0,0,0,.6); }
  /* Column counts that divide a page of 16, so no clip is left alone on a row: 4 × 4 upright
     and on a tablet, 8 × 2 on a phone on its side, 2 × 8 on a very narrow screen. The rows
     share the height the header leaves (a page of clips fills the screen); a long list of
     matches scrolls instead. */
  #grid { flex: 1 1 auto; display: grid; grid-template-columns: repeat(4, minmax(0, 1fr));
          grid-auto-rows: minmax(64px, 1fr); gap: 8px; padding: 10px; align-content: stretch; }
  #grid.matches { grid-auto-rows: minmax(64px, auto); align-content: start; }
  @media (max-width: 359px) { #grid { grid-template-columns: repeat(2, minmax(0, 1fr)); } }
  @media (min-aspect-ratio: 2/1) { #grid { grid-template-columns: repeat(8, minmax(0, 1fr)); } }
  /* Words are never broken inside: a label that does not fit shrinks (fitLabels below). */
  .clip { min-height: 64px; padding: 6px; text-align: center; overflow-wrap: normal; word-break: normal;
          hyphens: manual; font-weight: 600; overflow: hidden;
          background: linear-gradient(var(--clip-top), var(--clip-bottom)); text-shadow: 0 1px 2px rgba(0,0,0,.6); }
  /* Larger on larger screens (a tablet), never below the page's own size. */
  .clip .label { display: block; font-size: clamp(1rem, 2.4vmin, 1.6rem); }
  .clip:active { filter: brightness(1.25); }
  .clip.playing { color: var(--screen); text-shadow: none; animation: pulse 1s ease-in-out infinite alternate;
                  box-shadow: 0 0 0 2px var(--gold); }
  .clip .page { display: block; font-size: .7rem; font-weight: normal; opacity: .8; }
  @keyframes pulse { from { background: linear-gradient(#ece7e3, #e7e2de); } to { background: linear-gradient(#fff, #fff); } }
  #empty { padding: 20px; text-align: center; color: #aaa; }
  /* Seven tabs of 44 px need about 370 px; below that they take two rows, and the header
     gives back that room in its spacing. */
  @media (max-width: 369px) {
    #tabs { grid-template-columns: repeat(var(--tab-columns-narrow, 1), minmax(0, 1fr)); gap: 4px; }
    header { padding: 6px 8px 8px; }
    #nowPlaying, .controls, .fields, #tabs { margin-top: 6px; }
    #nowPlaying { padding: 6px 10px; }
  }
  /* A phone on its side: the header in two rows, so the clips keep most of the height. */
  @media (orientation: landscape) and (max-height: 500px) {
    header { display: grid;
             grid-template-columns: max-content max-content max-content minmax(0, 1fr) minmax(0, 1fr) auto;
             grid-template-areas: "title title now now now connection" "stop random replay search name tabs";
             gap: 6px 8px; align-items: center; padding: 6px 10px; }
    header .row { display: contents; }
    h1 { grid-area: title; font-size: .95rem; }
    #connection { grid-area: connection; }
    #nowPlaying { grid-area: now; margin-top: 0; padding: 4px 10px; }
    #progress { margin-top: 4px; }
    #stop { grid-area: stop; padding: 0 14px; }
    #random { grid-area: random; padding: 0 14px; }
    #replay { grid-area: replay; padding: 0 14px; }
    #search { grid-area: search; }
    #clientName { grid-area: name; }
    #tabs { grid-area: tabs; margin-top: 0; grid-template-columns: none; grid-auto-flow: column; grid-auto-columns: 44px; }
  }
</style>
</head>
<body>
<header>
  <div class="row">
    <h1>Blorptastic Remote</h1>
    <span id="connection" role="status">Connecting…</span>
  </div>
  <div id="nowPlaying" class="idle" aria-live="polite">
    <div class="row"><span id="nowLabel">Nothing playing</span><span id="nowTime"></span></div>
    <div id="progress"><div id="progressBar"></div></div>
  </div>
  <div class="row controls">
    <button id="stop" type="button">Stop</button>
    <button id="random" type="button">Random</button>
    <button id="replay" type="button">Replay</button>
  </div>
  <div class="row fields">
    <input id="search" type="search" placeholder="Find a clip" aria-label="Find a clip" autocomplete="off">
    <input id="clientName" placeholder="Your name" aria-label="Your name" autocomplete="nickname" maxlength="64">
  </div>
  <div id="tabs" role="tablist" aria-label="Pages"></div>
</header>
<div id="message" role="alert" hidden></div>
<main id="grid" aria-label="Clips"></main>
<div id="empty" hidden>No clip matches.</div>
<script>
(function () {
  "use strict";
  var PAGE_SIZE = @PAGE_SIZE@;
  var $ = function (id) { return document.getElementById(id); };
  var nameInput = $("clientName"), search = $("search"), grid = $("grid"), tabs = $("tabs");
  var message = $("message"), empty = $("empty"), connection = $("connection");
  var nowPlaying = $("nowPlaying"), nowLabel = $("nowLabel"), nowTime = $("nowTime"), progressBar = $("progressBar");

  var sounds = [];      // {id, label, page}
  var currentPage = 0;
  var state = null;     // the last state event
  var stateAt = 0;      // when it arrived (performance.now())
  var events = null;
  var retryTimer = null;

  try { nameInput.value = localStorage.getItem("clientName") || ""; } catch (e) {}
  nameInput.addEventListener("input", function () {
    try { localStorage.setItem("clientName", nameInput.value); } catch (e) {}
  });

  var UNREACHABLE = "The board cannot be reached.";

  // A lost connection's message goes as soon as the board answers again; others stay.
  function showError(text) {
    message.textContent = text;
    message.hidden = !text;
    message.dataset.unreachable = String(text === UNREACHABLE);
  }

  // fetch() rejects with a TypeError when nothing answers at all.
  function describe(error) { return error instanceof TypeError ? UNREACHABLE : error.message; }

  function body() {
    var name = nameInput.value.trim();
    return JSON.stringify(name ? { clientName: name } : {});
  }

  // Ids are asset paths with spaces and the like: escape each segment, keep the slashes.
  function playPath(id) { return "/play/" + id.split("/").map(encodeURIComponent).join("/"); }

  function post(path) {
    return fetch(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: body() })
      .then(function (response) {
        if (!response.ok) throw new Error("The board answered " + response.status);
        showError("");
      })
      .catch(function (error) { showError(describe(error)); });
  }

  // The board's find box folds labels and queries alike: accents dropped, case folded, runs of
  // spaces, "-" and "_" as one space.
  function fold(text) {
    return text.normalize("NFD").replace(/\p{Mn}/gu, "").toLowerCase().replace(/[\s\-_]+/g, " ").trim();
  }

  function pageCount() { return Math.max(1, Math.ceil(sounds.length / PAGE_SIZE)); }

  function renderTabs() {
    tabs.textContent = "";
    tabs.style.setProperty("--tab-columns", String(pageCount()));
    tabs.style.setProperty("--tab-columns-narrow", String(Math.ceil(pageCount() / 2)));
    var filtering = fold(search.value) !== "";
    for (var i = 0; i < pageCount(); i++) {
      var tab = document.createElement("button");
      tab.type = "button";
      tab.className = "tab";
      tab.setAttribute("role", "tab");
      tab.setAttribute("aria-label", "Page " + (i + 1));
      tab.setAttribute("aria-selected", String(!filtering && i === currentPage));
      tab.textContent = String(i + 1);
      tab.dataset.page = String(i);
      if (state && state.playing && state.page === i) tab.classList.add("playing");
      tab.addEventListener("click", function (event) {
        currentPage = Number(event.currentTarget.dataset.page);
        search.value = "";
        render();
      });
      tabs.appendChild(tab);
    }
  }

  function renderGrid() {
    var query = fold(search.value);
    var shown = sounds.filter(function (sound) {
      return query ? sound.folded.indexOf(query) !== -1 : sound.page === currentPage;
    });
    grid.textContent = "";
    grid.classList.toggle("matches", query !== "");
    shown.forEach(function (sound) {
      var button = document.createElement("button");
      button.type = "button";
      button.className = "clip";
      button.dataset.id = sound.id;
      var label = document.createElement("span");
      label.className = "label";
      label.textContent = sound.label;
      button.appendChild(label);
      if (query) {
        var page = document.createElement("span");
        page.className = "page";
        page.textContent = "Page " + (sound.page + 1);
        button.appendChild(page);
      }
      if (state && state.playing && state.id === sound.id) button.classList.add("playing");
      button.addEventListener("click", function () { post(playPath(sound.id)); });
      grid.appendChild(button);
    });
    empty.hidden = shown.length > 0 || sounds.length === 0;
    fitLabels();
  }

  // Each label in its tile's own size: from the page's size down until its longest word fits
  // the width and the label the height; words are never broken inside.
  function fitLabels() {
    var clips = grid.querySelectorAll("button.clip");
    for (var i = 0; i < clips.length; i++) {
      var clip = clips[i], label = clip.firstChild;
      label.style.fontSize = "";
      var size = parseFloat(getComputedStyle(label).fontSize);
      while (size > 9 && (label.scrollWidth > clip.clientWidth - 12 || clip.scrollHeight > clip.clientHeight)) {
        size -= 1;
        label.style.fontSize = size + "px";
      }
    }
  }

  function render() { renderTabs(); renderGrid(); }

  // The board's MM:SS; a clip under a second shows its tenths too, so its real length shows.
  function clock(ms, tenths) {
    var total = Math.max(0, ms);
    var s = Math.floor(total / 1000);
    var text = String(Math.floor(s / 60) % 60).padStart(2, "0") + ":" + String(s % 60).padStart(2, "0");
    return tenths ? text + "." + Math.floor((total % 1000) / 100) : text;
  }

  // The strip runs on between events from the last reported position.
  function tick() {
    if (state && state.playing) {
      var position = Math.min(state.positionMs + (performance.now() - stateAt), state.durationMs || Infinity);
      var short = state.durationMs > 0 && state.durationMs < 1000;
      nowTime.textContent = clock(position, short) + " / " + clock(state.durationMs, short);
      progressBar.style.width = state.durationMs > 0 ? (100 * position / state.durationMs).toFixed(1) + "%" : "0";
    }
    requestAnimationFrame(tick);
  }

  function applyState(next) {
    state = next;
    stateAt = performance.now();
    nowPlaying.classList.toggle("idle", !state.playing);
    nowLabel.textContent = state.playing ? (state.label || state.id) : "Nothing playing";
    if (!state.playing) { nowTime.textContent = ""; progressBar.style.width = "0"; }
    nowPlaying.title = state.lastTriggeredBy ? "Last triggered by " + state.lastTriggeredBy : "";
    render();
  }

  function setConnection(text, kind) {
    connection.textContent = text;
    connection.className = kind;
  }

  function loadSounds() {
    return fetch("/sounds").then(function (response) {
      if (!response.ok) throw new Error("Could not load the clips (" + response.status + ")");
      return response.json();
    }).then(function (data) {
      sounds = data.sounds.map(function (sound, index) {
        return { id: sound.id, label: sound.label, folded: fold(sound.label), page: Math.floor(index / PAGE_SIZE) };
      });
      if (currentPage >= pageCount()) currentPage = 0;
      render();
      showError(sounds.length ? "" : "The board has no clips.");
    });
  }

  // EventSource retries by itself after a dropped stream, but gives up for good on an
  // answer it does not like (the board busy, a proxy's error page): start over then.
  function connect() {
    clearTimeout(retryTimer);
    if (events) events.close();
    events = new EventSource("/events");
    events.addEventListener("open", function () {
      setConnection("Connected", "live");
      if (message.dataset.unreachable === "true") showError("");
      if (!sounds.length) loadSounds().catch(function (error) { showError(describe(error)); });
    });
    events.addEventListener("state", function (event) {
      try { applyState(JSON.parse(event.data)); } catch (e) {}
    });
    events.addEventListener("error", function () {
      setConnection("Reconnecting…", "lost");
      if (events.readyState === EventSource.CLOSED) retryTimer = setTimeout(connect, 2000);
    });
  }

  search.addEventListener("input", render);
  $("stop").addEventListener("click", function () { post("/stop"); });
  $("random").addEventListener("click", function () { post("/play/random"); });
  $("replay").addEventListener("click", function () { post("/replay"); });
  var fitting = null;
  window.addEventListener("resize", function () {
    cancelAnimationFrame(fitting);
    fitting = requestAnimationFrame(fitLabels);
  });
  document.addEventListener("visibilitychange", function () {
    if (!document.hidden && events && events.readyState === EventSource.CLOSED) connect();
  });

  render();
  loadSounds().catch(function (error) { showError(describe(error)); });
  connect();
  requestAnimationFrame(tick);
})();
</script>
</body>
</html>
)html";

} // namespace blorp
