#pragma once

namespace blorp {

// The browser remote served at GET /: one self-contained page (no external files) that
// lists the clips from /sounds as a grid, plays them with POST /play/<escaped id> under a
// client name kept in localStorage, and shows who triggered last from /info.
inline constexpr const char remotePageHtml[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Blorptastic Remote</title>
<style>
  :root { color-scheme: dark; }
  * { box-sizing: border-box; }
  body { margin: 0; font-family: system-ui, sans-serif; background: #121212; color: #eee; }
  header { position: sticky; top: 0; z-index: 1; display: flex; flex-wrap: wrap; gap: 8px; align-items: center;
           padding: 10px; background: #1e1e1e; border-bottom: 1px solid #333; }
  h1 { font-size: 1.1rem; margin: 0 auto 0 0; }
  label { font-size: 0.85rem; }
  input { font: inherit; padding: 6px 8px; border-radius: 6px; border: 1px solid #555; background: #2a2a2a;
          color: inherit; width: 10em; }
  button { font: inherit; cursor: pointer; border: 0; border-radius: 8px; color: #fff; }
  #random { padding: 8px 14px; background: #7b1fa2; }
  #status { width: 100%; font-size: 0.85rem; color: #aaa; }
  #grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(140px, 1fr)); gap: 8px; padding: 10px; }
  .clip { min-height: 64px; padding: 8px; background: #2e7d32; text-align: center; word-break: break-word;
          transition: transform 0.1s; }
  .clip:active { transform: scale(0.96); }
  .clip.sent { background: #fbc02d; color: #000; }
  #message { padding: 10px; color: #ef9a9a; }
</style>
</head>
<body>
<header>
  <h1>Blorptastic Remote</h1>
  <label>Your name <input id="clientName" autocomplete="nickname" placeholder="Unknown Remote"></label>
  <button id="random" type="button">Random</button>
  <div id="status">Last triggered by: <span id="lastTriggeredBy">nobody yet</span></div>
</header>
<div id="message" hidden></div>
<main id="grid" aria-label="Clips"></main>
<script>
(function () {
  "use strict";
  var nameInput = document.getElementById("clientName");
  var grid = document.getElementById("grid");
  var message = document.getElementById("message");
  var lastTriggeredBy = document.getElementById("lastTriggeredBy");

  try { nameInput.value = localStorage.getItem("clientName") || ""; } catch (e) {}
  nameInput.addEventListener("input", function () {
    try { localStorage.setItem("clientName", nameInput.value); } catch (e) {}
  });

  function showError(text) {
    message.textContent = text;
    message.hidden = !text;
  }

  function body() {
    var name = nameInput.value.trim();
    return JSON.stringify(name ? { clientName: name } : {});
  }

  // Ids are asset paths with spaces and the like: escape each segment, keep the slashes.
  function playPath(id) {
    return "/play/" + id.split("/").map(encodeURIComponent).join("/");
  }

  function post(path) {
    return fetch(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: body() })
      .then(function (response) {
        if (!response.ok) throw new Error("The board answered " + response.status);
        showError("");
        return refreshInfo();
      })
      .catch(function (error) { showError(error.message); });
  }

  function refreshInfo() {
    return fetch("/info").then(function (response) { return response.json(); }).then(function (info) {
      lastTriggeredBy.textContent = info.lastTriggeredBy === null ? "nobody yet" : info.lastTriggeredBy;
    }).catch(function () {});
  }

  function loadSounds() {
    fetch("/sounds").then(function (response) {
      if (!response.ok) throw new Error("Could not load the clips (" + response.status + ")");
      return response.json();
    }).then(function (data) {
      grid.textContent = "";
      data.sounds.forEach(function (sound) {
        var button = document.createElement("button");
        button.type = "button";
        button.className = "clip";
        button.textContent = sound.label;
        button.dataset.id = sound.id;
        button.addEventListener("click", function () {
          button.classList.add("sent");
          setTimeout(function () { button.classList.remove("sent"); }, 300);
          post(playPath(sound.id));
        });
        grid.appendChild(button);
      });
      showError(data.sounds.length ? "" : "The board has no clips.");
    }).catch(function (error) { showError(error.message); });
  }

  document.getElementById("random").addEventListener("click", function () { post("/play/random"); });
  loadSounds();
  refreshInfo();
  setInterval(refreshInfo, 3000);
})();
</script>
</body>
</html>
)html";

} // namespace blorp
