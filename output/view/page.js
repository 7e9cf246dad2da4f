(function () {
  'use strict';
  const data = JSON.parse(document.getElementById('plovex-data').textContent);
  const $ = (id) => document.getElementById(id);
  const audio = $('audio');
  const scrub = $('scrub');
  const clock = $('clock');
  const playButton = $('play');
  const BLUE = [59, 76, 192], WHITE = [255, 255, 255], RED = [180, 4, 38];
  const INK = '#777', ONE_WAY = '#e67814', WRAP = '#aaa', PATH = 'rgba(40,90,220,0.55)', READ = '#14a03c';

  function bytesOf(b64) {
    const text = atob(b64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return new DataView(bytes.buffer);
  }
  function int16s(b64) {
    const view = bytesOf(b64);
    const out = new Int16Array(view.byteLength >> 1);
    for (let i = 0; i < out.length; i++) out[i] = view.getInt16(2 * i, true);
    return out;
  }
  function mix(a, b, t) {
    return [0, 1, 2].map((c) => Math.round(a[c] + (b[c] - a[c]) * t));
  }
  function diverging(v, limit) {
    if (!(limit > 0)) return WHITE;
    const t = Math.max(-1, Math.min(1, v / limit));
    return t < 0 ? mix(WHITE, BLUE, -t) : mix(WHITE, RED, t);
  }
  const css = (c) => `rgb(${c[0]},${c[1]},${c[2]})`;
  // A mass's colour: the signed square root of its share of the peak, so
  // that small motion after a strike still shows.
  function massColour(v, peak) {
    if (!(peak > 0)) return WHITE;
    const u = Math.max(-1, Math.min(1, v / peak));
    return diverging(Math.sign(u) * Math.sqrt(Math.abs(u)), 1);
  }

  // ---- networks ----
  const nets = data.networks.map((n) => {
    const net = Object.assign({}, n);
    net.q = int16s(n.positions);
    net.scale = n.peak / 32767;
    net.frames = n.times.length;
    return net;
  });

  // The last frame at or before t, or -1.
  function frameIndex(net, t) {
    let lo = 0, hi = net.frames - 1, found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (net.times[mid] <= t + 1e-9) { found = mid; lo = mid + 1; } else { hi = mid - 1; }
    }
    return found;
  }
  function positionsAt(t, k) {
    const net = nets[k || 0];
    if (!net) return null;
    const f = frameIndex(net, t);
    if (f < 0) return null;
    const out = new Array(net.drawn);
    for (let i = 0; i < net.drawn; i++) out[i] = net.q[f * net.drawn + i] * net.scale;
    return out;
  }
  function frameAt(t, k) {
    const net = nets[k || 0];
    if (!net) return null;
    const f = frameIndex(net, t);
    return f < 0 ? null : { index: f, time: net.times[f], update: net.updates[f] };
  }

  function setUpCanvas(net, figure) {
    const xs = net.x, ys = net.y;
    let minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
    for (let i = 0; i < net.drawn; i++) {
      minX = Math.min(minX, xs[i]); maxX = Math.max(maxX, xs[i]);
      minY = Math.min(minY, ys[i]); maxY = Math.max(maxY, ys[i]);
    }
    if (!isFinite(minX)) { minX = maxX = minY = maxY = 0; }
    const reach = net.displace === 'none' ? 0 : 1.5;  // room for the displacement, in spacings
    if (net.displace === 'y') { minY -= reach; maxY += reach; }
    if (net.displace === 'radial') { minX -= reach; maxX += reach; minY -= reach; maxY += reach; }
    const w = Math.max(maxX - minX, 1e-9), h = Math.max(maxY - minY, 1e-9);
    const spacing = Math.max(2, Math.min(48, 520 / w, 420 / h));
    const margin = 18;
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(w * spacing + 2 * margin);
    canvas.height = Math.ceil(h * spacing + 2 * margin);
    figure.appendChild(canvas);
    net.canvas = canvas;
    net.px = (x) => margin + (x - minX) * spacing;
    net.py = (y) => margin + (y - minY) * spacing;
    net.spacing = spacing;
    let cx = 0, cy = 0;
    for (let i = 0; i < net.drawn; i++) { cx += xs[i]; cy += ys[i]; }
    net.cx = net.drawn ? cx / net.drawn : 0;
    net.cy = net.drawn ? cy / net.drawn : 0;
    net.radius = Math.max(1.5, Math.min(6, spacing * 0.25));
  }

  // Where mass i is drawn for position v.
  function placed(net, i, v) {
    const d = net.peak > 0 ? (v / net.peak) * 1.2 : 0;
    let x = net.x[i], y = net.y[i];
    if (net.displace === 'y') y -= d;
    if (net.displace === 'radial') {
      const dx = x - net.cx, dy = y - net.cy, r = Math.hypot(dx, dy) || 1;
      x += (dx / r) * d; y += (dy / r) * d;
    }
    return [net.px(x), net.py(y)];
  }

  function arrowHead(ctx, x0, y0, x1, y1, size) {
    const a = Math.atan2(y1 - y0, x1 - x0);
    const tx = x0 + (x1 - x0) * 0.7, ty = y0 + (y1 - y0) * 0.7;
    ctx.beginPath();
    ctx.moveTo(tx, ty);
    ctx.lineTo(tx - size * Math.cos(a - 0.45), ty - size * Math.sin(a - 0.45));
    ctx.lineTo(tx - size * Math.cos(a + 0.45), ty - size * Math.sin(a + 0.45));
    ctx.closePath();
    ctx.fill();
  }

  function drawNetwork(net, t) {
    const ctx = net.canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, net.canvas.width, net.canvas.height);
    const pos = positionsAt(t, net.index);
    const value = (i) => (pos ? pos[i] : 0);
    const at = new Array(net.drawn);
    for (let i = 0; i < net.drawn; i++) at[i] = placed(net, i, value(i));
    const thin = net.drawn > 400 ? 0.6 : 1.2;
    ctx.lineWidth = thin;
    const links = net.links;
    for (let k = 0; k < links.length; k += 3) {
      const i = links[k], j = links[k + 1], kind = links[k + 2];
      const [xi, yi] = at[i], [xj, yj] = at[j];
      if (kind === 2) {  // a wrapped edge: a stub from each end, leaving the picture
        const sx = Math.sign(net.x[i] - net.x[j]) * 0.45 * net.spacing, sy = Math.sign(net.y[i] - net.y[j]) * 0.45 * net.spacing;
        ctx.strokeStyle = WRAP;
        ctx.beginPath();
        ctx.moveTo(xi, yi); ctx.lineTo(xi + sx, yi + sy);
        ctx.moveTo(xj, yj); ctx.lineTo(xj - sx, yj - sy);
        ctx.stroke();
        continue;
      }
      ctx.strokeStyle = kind === 1 ? ONE_WAY : INK;
      ctx.beginPath();
      ctx.moveTo(xi, yi);
      ctx.lineTo(xj, yj);
      ctx.stroke();
      if (kind === 1) {  // mass j pulls on mass i: the arrow points at i
        ctx.fillStyle = ONE_WAY;
        arrowHead(ctx, xj, yj, xi, yi, Math.max(4, net.radius * 1.6));
      }
    }
    for (const s of net.scanners) {
      const path = s.trajectory.filter((m) => m >= 0 && m < net.drawn);
      if (path.length < 2) continue;
      ctx.strokeStyle = PATH;
      ctx.lineWidth = thin + 1.5;
      ctx.beginPath();
      ctx.moveTo(at[path[0]][0], at[path[0]][1]);
      for (let k = 1; k < path.length; k++) ctx.lineTo(at[path[k]][0], at[path[k]][1]);
      ctx.stroke();
    }
    ctx.lineWidth = 1;
    for (let i = 0; i < net.drawn; i++) {
      ctx.fillStyle = pos ? css(massColour(value(i), net.peak)) : '#ddd';
      ctx.beginPath();
      ctx.arc(at[i][0], at[i][1], net.radius, 0, 2 * Math.PI);
      ctx.fill();
      if (net.radius >= 3) { ctx.strokeStyle = '#333'; ctx.stroke(); }
    }
    for (const s of net.scanners) {
      const m = readPoint(net, s, t);
      if (m < 0 || m >= net.drawn) continue;
      ctx.strokeStyle = READ;
      ctx.lineWidth = 2.5;
      ctx.beginPath();
      ctx.arc(at[m][0], at[m][1], net.radius + 4, 0, 2 * Math.PI);
      ctx.stroke();
    }
  }

  // The mass a scanner reads at t: its phase runs at its frequency from the
  // note's start; without a frequency known at load, its first mass.
  function readPoint(net, s, t) {
    const n = s.trajectory.length;
    if (n === 0 || t < net.opened) return -1;
    if (s.frequency === null) return s.trajectory[0];
    const phase = (s.frequency * (t - net.opened)) % 1;
    return s.trajectory[Math.min(n - 1, Math.floor((phase < 0 ? phase + 1 : phase) * n))];
  }

  const holder = $('networks');
  nets.forEach((net, k) => {
    net.index = k;
    const figure = document.createElement('figure');
    const caption = document.createElement('figcaption');
    caption.textContent = net.caption;
    figure.appendChild(caption);
    holder.appendChild(figure);
    setUpCanvas(net, figure);
  });
  if (nets.length === 0) {
    const p = document.createElement('p');
    p.textContent = 'No network was drawn: the patch opened no scanu or xscanu network while it rendered.';
    holder.appendChild(p);
  }

  // ---- the output: waveform, spectrogram, time axis ----
  const duration = data.duration;
  const wave = $('wave'), spectrogram = $('spectrogram'), axis = $('axis');
  const spectrumImage = new Image();
  let spectrumReady = false;
  spectrumImage.onload = () => { spectrumReady = true; drawSound(current); };
  if (data.spectrogram.png) spectrumImage.src = data.spectrogram.png;

  function cursor(ctx, canvas, t) {
    const x = duration > 0 ? (t / duration) * canvas.width : 0;
    ctx.strokeStyle = '#d00';
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    ctx.moveTo(x, 0);
    ctx.lineTo(x, canvas.height);
    ctx.stroke();
  }
  function drawSound(t) {
    let ctx = wave.getContext('2d');
    ctx.fillStyle = '#fafafa';
    ctx.fillRect(0, 0, wave.width, wave.height);
    const chans = data.waveform.channels;
    const band = wave.height / Math.max(1, chans.length);
    chans.forEach((ch, c) => {
      const mid = band * (c + 0.5), half = band * 0.45;
      ctx.strokeStyle = '#ccc';
      ctx.beginPath(); ctx.moveTo(0, mid); ctx.lineTo(wave.width, mid); ctx.stroke();
      ctx.strokeStyle = c === 0 ? '#334' : '#546';
      ctx.beginPath();
      const cols = ch.min.length;
      for (let k = 0; k < cols; k++) {
        const x = ((k + 0.5) / cols) * wave.width;
        ctx.moveTo(x, mid - (ch.max[k] / 1000) * half);
        ctx.lineTo(x, mid - (ch.min[k] / 1000) * half + 0.5);
      }
      ctx.stroke();
    });
    cursor(ctx, wave, t);
    ctx = spectrogram.getContext('2d');
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, spectrogram.width, spectrogram.height);
    if (spectrumReady) {
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(spectrumImage, 0, 0, spectrogram.width, spectrogram.height);
    }
    ctx.fillStyle = '#fff';
    ctx.font = '11px sans-serif';
    const top = data.spectrogram.topHz;
    for (const f of [1000, 2000, 5000, 10000, 15000, 20000]) {
      if (f >= top) continue;
      const y = spectrogram.height * (1 - f / top);
      ctx.fillRect(0, y, 6, 1);
      ctx.fillText(`${f / 1000} kHz`, 8, y + 4);
    }
    cursor(ctx, spectrogram, t);
  }
  function niceStep(span, most) {
    const raw = span / most, p = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 5, 10]) if (m * p >= raw) return m * p;
    return 10 * p;
  }
  function drawAxis() {
    const ctx = axis.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, axis.width, axis.height);
    ctx.fillStyle = '#333';
    ctx.font = '11px sans-serif';
    ctx.fillRect(0, 0, axis.width, 1);
    if (!(duration > 0)) return;
    const step = niceStep(duration, 12);
    for (let s = 0; s <= duration + 1e-9; s += step) {
      const x = (s / duration) * axis.width;
      ctx.fillRect(x, 0, 1, 6);
      const label = `${+s.toFixed(3)} s`;
      ctx.fillText(label, Math.min(x + 2, axis.width - ctx.measureText(label).width - 2), 18);
    }
  }

  // ---- legend ----
  function key(html) {
    const span = document.createElement('span');
    span.className = 'key';
    span.innerHTML = html;
    $('legend').appendChild(span);
  }
  function colourBar(stops, width, height) {
    const c = document.createElement('canvas');
    c.width = width; c.height = height;
    const ctx = c.getContext('2d');
    for (let x = 0; x < width; x++) {
      ctx.fillStyle = css(stops(x / (width - 1)));
      ctx.fillRect(x, 0, 1, height);
    }
    return c;
  }
  function legend() {
    const bar = colourBar((u) => massColour(2 * u - 1, 1), 160, 12);
    const span = document.createElement('span');
    span.className = 'key';
    span.append('mass position: −peak ');
    span.appendChild(bar);
    span.append(' +peak (white: 0, ¼ of the peak half-way to full colour; each network\'s own peak, in its caption); '
      + 'grey: not updated yet');
    $('legend').appendChild(span);
    key(`<span class="swatch" style="background:${INK}"></span>spring (both ways)`);
    key(`<span class="swatch" style="background:${ONE_WAY}"></span>one-way spring: the arrow points at the mass it pulls`);
    key(`<span class="swatch" style="background:${WRAP}"></span>spring across a wrapped edge`);
    key(`<span class="swatch" style="background:${PATH}"></span>scanner trajectory`);
    key(`<span class="dot" style="border:2.5px solid ${READ}"></span>read point`);
    key('<span class="swatch" style="background:#d00"></span>now');
    key(data.channels > 1 ? '<span class="swatch" style="background:#334"></span>waveform, left channel (top) '
      + '<span class="swatch" style="background:#546"></span>right channel (below), each scaled to the output\'s peak'
      : '<span class="swatch" style="background:#334"></span>waveform, scaled to the output\'s peak');
    const s = data.spectrogram;
    const stops = s.colours;
    const spectrumBar = colourBar((u) => {
      const x = u * (stops.length - 1), k = Math.min(stops.length - 2, Math.floor(x));
      return mix(stops[k], stops[k + 1], x - k);
    }, 160, 12);
    const scale = $('spectrum-scale');
    scale.className = 'key';
    scale.append(`spectrogram level: ${s.floorDb} dB `);
    scale.appendChild(spectrumBar);
    scale.append(` ${s.topDb} dB (full scale 0 dB); frequency up to ${Math.round(s.topHz)} Hz, linear`);
  }

  // ---- the clock ----
  let current = 0;
  let playing = false;
  let audioUsable = true;
  let startedAt = 0, startedFrom = 0;
  audio.addEventListener('error', () => { audioUsable = false; });
  audio.addEventListener('ended', () => { stop(); });

  function draw(t) {
    current = Math.max(0, Math.min(duration, t));
    for (const net of nets) drawNetwork(net, current);
    drawSound(current);
    scrub.value = String(current);
    clock.textContent = `${current.toFixed(3)} s`;
  }
  function seek(t) {
    draw(t);
    if (audioUsable && Math.abs(audio.currentTime - current) > 0.02) {
      try { audio.currentTime = current; } catch (e) { audioUsable = false; }
    }
    startedAt = performance.now();
    startedFrom = current;
  }
  function tick() {
    if (!playing) return;
    const t = audioUsable && !audio.paused ? audio.currentTime : startedFrom + (performance.now() - startedAt) / 1000;
    draw(t);
    if (t >= duration) { stop(); return; }
    requestAnimationFrame(tick);
  }
  function start() {
    if (current >= duration) seek(0);
    playing = true;
    playButton.textContent = 'Pause';
    startedAt = performance.now();
    startedFrom = current;
    if (audioUsable) audio.play().catch(() => { audioUsable = false; });
    requestAnimationFrame(tick);
  }
  function stop() {
    playing = false;
    playButton.textContent = 'Play';
    if (!audio.paused) audio.pause();
  }
  playButton.addEventListener('click', () => (playing ? stop() : start()));
  scrub.addEventListener('input', () => seek(Number(scrub.value)));

  // ---- text ----
  $('title').textContent = data.patch;
  $('notes').textContent = data.notesText;
  $('about').textContent = data.about;
  scrub.max = String(duration);
  legend();
  drawAxis();
  draw(0);

  window.plovexView = {
    positionsAt, frameAt, seek,
    time: () => current,
    duration,
    networks: nets.length,
    frameRate: data.frameRate,
    ready: true,
  };
})();
