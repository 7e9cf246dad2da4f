(function () {
  'use strict';
  const token = new URLSearchParams(location.search).get('token') || '';
  const $ = (id) => document.getElementById(id);
  const BLUE = [59, 76, 192], WHITE = [255, 255, 255], RED = [180, 4, 38];
  const mix = (a, b, t) => [0, 1, 2].map((c) => Math.round(a[c] + (b[c] - a[c]) * t));
  function colour(v, peak) {
    if (!(peak > 0)) return 'rgb(255,255,255)';
    const u = Math.max(-1, Math.min(1, v / peak)), s = Math.sign(u) * Math.sqrt(Math.abs(u));
    const c = s < 0 ? mix(WHITE, BLUE, -s) : mix(WHITE, RED, s);
    return `rgb(${c[0]},${c[1]},${c[2]})`;
  }
  const url = (path) => `${path}?token=${encodeURIComponent(token)}`;
  const send = (path, body) => fetch(url(path), { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body });

  let layout = { networks: {}, controls: [] };
  const views = new Map();  // slot -> view
  let frames = 0;

  function place(view) {
    const d = view.drawing;
    const n = view.masses;
    let xs, ys, links = [];
    if (d && d.x.length >= n && view.step === 1) { xs = d.x; ys = d.y; links = d.links; } else {
      const r = Math.max(1, n / (2 * Math.PI));
      xs = []; ys = [];
      for (let i = 0; i < n; i++) { xs.push(r * Math.cos(2 * Math.PI * i / n)); ys.push(r * Math.sin(2 * Math.PI * i / n)); }
    }
    let minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
    for (let i = 0; i < n; i++) { minX = Math.min(minX, xs[i]); maxX = Math.max(maxX, xs[i]); minY = Math.min(minY, ys[i]); maxY = Math.max(maxY, ys[i]); }
    const w = Math.max(maxX - minX, 1), h = Math.max(maxY - minY, 1);
    const spacing = Math.max(2, Math.min(40, 460 / w, 360 / h));
    view.canvas.width = Math.ceil(w * spacing + 36);
    view.canvas.height = Math.ceil(h * spacing + 36);
    view.at = xs.slice(0, n).map((x, i) => [18 + (x - minX) * spacing, 18 + (ys[i] - minY) * spacing]);
    view.links = links;
    view.radius = Math.max(1.5, Math.min(6, spacing * 0.25));
  }

  function viewOf(slot) {
    let view = views.get(slot.id);
    if (view && view.generation === slot.generation && view.masses === slot.masses) return view;
    if (view) view.figure.remove();
    const figure = document.createElement('figure');
    const caption = document.createElement('figcaption');
    const drawings = layout.networks[slot.instrument] || [];
    caption.textContent = `instr '${slot.instrument}', note ${slot.note} · ${slot.masses} masses`
      + (slot.step > 1 ? ` (every ${slot.step}th of the network's: too many to draw each)` : '');
    const canvas = document.createElement('canvas');
    figure.append(caption, canvas);
    $('networks').appendChild(figure);
    view = { figure, canvas, generation: slot.generation, masses: slot.masses, step: slot.step, drawing: drawings[slot.ordinal], peak: 0 };
    place(view);
    const press = (e) => {
      if (e.type !== 'pointerup' && e.buttons === 0) return;
      const r = canvas.getBoundingClientRect();
      const x = e.clientX - r.left, y = e.clientY - r.top;
      let best = 0, bestD = Infinity;
      view.at.forEach((p, i) => { const d = (p[0] - x) ** 2 + (p[1] - y) ** 2; if (d < bestD) { bestD = d; best = i; } });
      const pressure = e.type === 'pointerup' ? 0 : (e.pressure > 0 && e.pointerType !== 'mouse' ? e.pressure : 1);
      send('/touch', `place=${view.masses > 1 ? best / (view.masses - 1) : 0}&pressure=${pressure}`);
    };
    canvas.addEventListener('pointerdown', press);
    canvas.addEventListener('pointermove', press);
    canvas.addEventListener('pointerup', press);
    views.set(slot.id, view);
    return view;
  }

  function draw(view, positions) {
    const ctx = view.canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, view.canvas.width, view.canvas.height);
    let peak = 0;
    for (const v of positions) peak = Math.max(peak, Math.abs(v));
    view.peak = Math.max(peak, view.peak * 0.98);
    ctx.strokeStyle = '#999';
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let k = 0; k < view.links.length; k += 3) {
      const a = view.at[view.links[k]], b = view.at[view.links[k + 1]];
      if (!a || !b || view.links[k + 2] === 2) continue;
      ctx.moveTo(a[0], a[1]); ctx.lineTo(b[0], b[1]);
    }
    ctx.stroke();
    for (let i = 0; i < view.at.length; i++) {
      ctx.fillStyle = colour(positions[i] || 0, view.peak);
      ctx.beginPath();
      ctx.arc(view.at[i][0], view.at[i][1], view.radius, 0, 2 * Math.PI);
      ctx.fill();
      if (view.radius >= 3) { ctx.strokeStyle = '#555'; ctx.stroke(); }
    }
  }

  async function frame() {
    try {
      const state = await (await fetch(url('/state'))).json();
      const seen = new Set();
      for (const slot of state.slots) {
        seen.add(slot.id);
        draw(viewOf(slot), slot.positions);
      }
      for (const [id, view] of views) if (!seen.has(id)) { view.figure.remove(); views.delete(id); }
      frames++;
      $('status').textContent = `live: ${state.slots.length} networks drawn, ${state.published} frames published by the audio thread`
        + (state.touch.pressure > 0 ? `; pressing at ${(100 * state.touch.place).toFixed(0)} % of the masses` : '');
    } catch (e) {
      $('status').textContent = 'the player has stopped';
      return;
    }
    requestAnimationFrame(frame);
  }

  function controls() {
    for (const c of layout.controls) {
      const label = document.createElement('label');
      const input = document.createElement('input');
      input.type = 'range'; input.min = '0'; input.max = '127'; input.value = '0';
      input.dataset.channel = c.channel; input.dataset.controller = c.controller;
      input.addEventListener('input', () => send('/control', `channel=${c.channel}&controller=${c.controller}&value=${input.value}`));
      label.append(c.label, input);
      $('controls').appendChild(label);
    }
  }

  $('legend').textContent = 'Mass position: blue below 0, white at 0, red above, by the signed square root of its share of '
    + 'the network\'s recent peak (which fades over a few seconds); grey lines: springs.';

  window.plovexLive = { frames: () => frames, views: () => views.size };
  fetch(url('/layout')).then((r) => r.json()).then((l) => {
    layout = l;
    $('title').textContent = `${l.patch} · live`;
    controls();
    requestAnimationFrame(frame);
  });
})();
