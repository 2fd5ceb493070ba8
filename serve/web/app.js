// nastro serve: drop tapes, watch them decode, see the tape, take the files.
// Everything the server sends that came from a tape or a user is set as text, never as HTML.
'use strict';

const state = { setup: null, runs: 0 };
const SPAN_ROW = 24;
const OVERLAP_ALLOWED = 0.05;  // seconds
// Room for the form's own bytes around the tapes within the server's upload limit.
const FORM_OVERHEAD = 64 * 1024;

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    // Through the CSSOM: the page's policy forbids style attributes.
    else if (key === 'style') node.style.cssText = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) if (child != null) node.append(child);
  return node;
}

function svg(tag, attrs = {}) {
  const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, value);
  return node;
}

const hex4 = (n) => '$' + n.toString(16).toUpperCase().padStart(4, '0');
function position(seconds) {
  const tenths = Math.floor(Math.max(seconds, 0) * 10);
  const minutes = Math.floor(tenths / 600);
  const secs = Math.floor(tenths / 10) % 60;
  return `${minutes}:${String(secs).padStart(2, '0')}.${tenths % 10}`;
}
function megabytes(bytes) { return `${Math.ceil(bytes / (1024 * 1024))} MB`; }
const statusClass = (status) => 'status-' + status.replace(/\s+/g, '-');

// ---- theme ----
function applyTheme(theme) {
  if (theme) document.documentElement.dataset.theme = theme;
  else delete document.documentElement.dataset.theme;
  const dark = theme ? theme === 'dark' : matchMedia('(prefers-color-scheme: dark)').matches;
  document.getElementById('theme').textContent = dark ? 'Light' : 'Dark';
}
function setupTheme() {
  let saved = null;
  try { saved = localStorage.getItem('nastro-theme'); } catch (e) { saved = null; }
  applyTheme(saved);
  document.getElementById('theme').addEventListener('click', () => {
    const dark = document.documentElement.dataset.theme
      ? document.documentElement.dataset.theme === 'dark'
      : matchMedia('(prefers-color-scheme: dark)').matches;
    const next = dark ? 'light' : 'dark';
    try { localStorage.setItem('nastro-theme', next); } catch (e) { /* private mode */ }
    applyTheme(next);
  });
}

// ---- settings ----
async function loadSetup() {
  const box = document.getElementById('formats');
  try {
    const response = await fetch('/api/setup');
    if (!response.ok) throw new Error(await response.text());
    state.setup = await response.json();
  } catch (error) {
    box.textContent = 'Cannot reach the server: ' + error.message;
    return;
  }
  box.replaceChildren();
  for (const format of state.setup.formats) {
    box.append(el('label', { title: format.file },
      el('input', { type: 'checkbox', name: 'format', value: format.name, checked: '' }),
      format.caption ? `${format.caption}` : format.name,
      el('span', { class: 'muted small', text: format.caption ? ` (${format.name})` : '' })));
  }
  document.getElementById('limit').textContent =
    `Up to ${megabytes(state.setup.max_upload_bytes)} at once. The files stay on this computer.`;
  const factor = document.getElementById('speed-factor');
  factor.min = state.setup.min_speed;
  factor.max = state.setup.max_speed;
  factor.addEventListener('focus', () => { document.querySelector('input[name=speed][value=custom]').checked = true; });
  document.getElementById('channel-number').addEventListener('focus', () => {
    document.querySelector('input[name=channel][value=custom]').checked = true;
  });
}

function chosenSettings() {
  const boxes = [...document.querySelectorAll('input[name=format]')];
  const chosen = boxes.filter((box) => box.checked).map((box) => box.value);
  if (chosen.length === 0) throw new Error('Choose at least one format.');
  const formats = chosen.length === boxes.length ? 'auto' : chosen.join(',');
  let speed = document.querySelector('input[name=speed]:checked').value;
  if (speed === 'custom') speed = document.getElementById('speed-factor').value.trim();
  let channel = document.querySelector('input[name=channel]:checked').value;
  if (channel === 'custom') channel = document.getElementById('channel-number').value.trim();
  return { formats, speed, channel };
}

function notice(text) {
  const box = document.getElementById('notice');
  box.textContent = text;
  box.hidden = !text;
}

// ---- uploads ----
// Splits the files into uploads that each fit the server's limits.
function planUploads(files) {
  const limit = state.setup.max_upload_bytes - FORM_OVERHEAD;
  const groups = [];
  const refused = [];
  let group = [];
  let size = 0;
  for (const file of files) {
    if (file.size > limit) { refused.push(file); continue; }
    if (group.length && (size + file.size > limit || group.length === state.setup.max_tapes)) {
      groups.push(group);
      group = [];
      size = 0;
    }
    group.push(file);
    size += file.size;
  }
  if (group.length) groups.push(group);
  return { groups, refused };
}

function takeFiles(fileList) {
  const files = [...fileList];
  if (!files.length || !state.setup) return;
  let settings;
  try { settings = chosenSettings(); } catch (error) { notice(error.message); return; }
  const { groups, refused } = planUploads(files);
  notice(refused.length
    ? `Too large to send (at most ${megabytes(state.setup.max_upload_bytes)} at once): ` +
      refused.map((file) => file.name).join(', ')
    : '');
  for (const group of groups) startRun(group, settings);
}

function setupDrop() {
  const zone = document.getElementById('drop');
  const pick = document.getElementById('pick');
  // A file dropped anywhere on the page is taken, not opened by the browser.
  document.addEventListener('dragover', (event) => { event.preventDefault(); zone.classList.add('over'); });
  document.addEventListener('dragleave', (event) => { if (!event.relatedTarget) zone.classList.remove('over'); });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    takeFiles(event.dataTransfer.files);
  });
  pick.addEventListener('change', () => { takeFiles(pick.files); pick.value = ''; });
  zone.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); pick.click(); }
  });
}

// ---- a run ----
class RunView {
  constructor(files) {
    this.number = ++state.runs;
    this.tapes = new Map();
    this.fileCount = 0;
    this.cancel = el('button', { class: 'ghost', type: 'button', text: 'Cancel', onclick: () => this.doCancel() });
    this.zip = el('a', { class: 'button', 'aria-disabled': 'true', text: 'Download all (ZIP)' });
    this.fill = el('div', { class: 'progress-fill' });
    this.progressText = el('span', { class: 'progress-text', text: 'Sending…' });
    this.messages = el('ul', { class: 'run-messages' });
    this.body = el('div', { class: 'tapes' });
    const names = files.map((file) => file.name).join(', ');
    this.root = el('article', { class: 'run', 'data-run': String(this.number) },
      el('div', { class: 'run-head' },
        el('div', { class: 'run-title', text: names }),
        el('div', { class: 'progress' },
          el('div', { class: 'progress-track', role: 'progressbar', 'aria-label': 'Progress' }, this.fill),
          this.progressText),
        this.cancel, this.zip),
      this.messages, this.body);
    document.getElementById('runs').prepend(this.root);
  }

  message(text, error = false) { this.messages.append(el('li', { class: error ? 'error' : '', text })); }

  async send(files, settings) {
    const form = new FormData();
    form.append('formats', settings.formats);
    form.append('speed', settings.speed);
    form.append('channel', settings.channel);
    for (const file of files) form.append('tape', file, file.name);
    let response;
    try {
      response = await this.upload(form);
    } catch (error) {
      return this.fail('The upload failed: ' + error.message);
    }
    if (response.status !== 201) return this.fail(response.text.trim() || `Refused (${response.status})`);
    const created = JSON.parse(response.text);
    this.id = created.id;
    this.root.dataset.id = this.id;
    this.zip.href = `/api/runs/${this.id}/zip`;
    this.zip.setAttribute('download', '');
    this.listen();
  }

  // XMLHttpRequest rather than fetch: it tells how much of a large tape has been sent.
  upload(form) {
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      this.request = request;
      request.open('POST', '/api/runs');
      request.upload.addEventListener('progress', (event) => {
        if (!event.lengthComputable) return;
        const percent = Math.round((event.loaded / event.total) * 100);
        this.fill.style.width = percent + '%';
        this.progressText.textContent = `Sending ${percent}%`;
      });
      request.addEventListener('load', () => resolve({ status: request.status, text: request.responseText }));
      request.addEventListener('error', () => reject(new Error('the server did not answer')));
      request.addEventListener('abort', () => resolve({ status: 0, text: 'Cancelled while sending.' }));
      request.send(form);
    });
  }

  fail(text) {
    this.message(text, true);
    this.fill.style.width = '0';
    this.progressText.textContent = 'Not started';
    this.cancel.disabled = true;
  }

  listen() {
    const source = new EventSource(`/api/runs/${this.id}/events`);
    this.source = source;
    const on = (name, handler) => source.addEventListener(name, (event) => handler(JSON.parse(event.data)));
    on('start', (data) => data.tapes.forEach((label, index) => this.tapeView(index, label)));
    on('progress', (data) => this.progress(data));
    on('warning', (data) => this.message(data.text));
    on('failure', (data) => this.message(data.text, true));
    on('histogram', (data) => this.tapeView(data.tape).histogram(data));
    on('tape', (data) => {
      this.fileCount += data.files.length;
      this.tapeView(data.tape, data.label).done(data, this.id);
    });
    on('done', (data) => this.finish(data));
    source.onerror = () => {
      if (source.readyState === EventSource.CLOSED) this.message('Lost touch with the server.', true);
    };
  }

  tapeView(index, label) {
    if (!this.tapes.has(index)) {
      const view = new TapeView(label ?? `tape ${index + 1}`);
      this.tapes.set(index, view);
      const after = [...this.tapes.keys()].filter((key) => key > index).sort((a, b) => a - b)[0];
      this.body.insertBefore(view.root, after === undefined ? null : this.tapes.get(after).root);
    }
    return this.tapes.get(index);
  }

  progress(data) {
    const percent = Math.round(Math.min(1, data.fraction) * 100);
    this.fill.style.width = percent + '%';
    this.progressText.textContent = `${percent}% · ${data.tapes_done} of ${data.tapes_total} tapes`;
  }

  finish(data) {
    this.source.close();
    this.cancel.disabled = true;
    this.fill.style.width = '100%';
    const files = `${data.files} file${data.files === 1 ? '' : 's'}` +
      (data.damaged ? `, ${data.damaged} damaged` : '');
    this.progressText.textContent = data.cancelled ? `Cancelled · ${files}` : `Done · ${files}`;
    this.root.dataset.state = data.cancelled ? 'cancelled' : 'done';
    if (data.files > 0) this.zip.removeAttribute('aria-disabled');
  }

  async doCancel() {
    if (!this.id) {  // still sending: the server has nothing yet
      if (this.request) this.request.abort();
      return;
    }
    this.cancel.disabled = true;
    this.progressText.textContent = 'Cancelling…';
    const response = await fetch(`/api/runs/${this.id}/cancel`, { method: 'POST' });
    if (!response.ok) this.message((await response.text()).trim(), true);
  }
}

function startRun(files, settings) {
  new RunView(files).send(files, settings);
}

// ---- a tape ----
class TapeView {
  constructor(label) {
    this.title = el('h2', { text: label });
    this.facts = el('p', { class: 'tape-facts' }, el('span', { class: 'waiting', text: 'Decoding…' }));
    this.timelineBox = el('div', { class: 'timeline-box' });
    this.histogramBox = el('div', { class: 'histogram' });
    this.tableBox = el('div', { class: 'table-wrap' });
    this.root = el('section', { class: 'tape' }, this.title, this.facts, this.timelineBox,
      this.tableBox, this.histogramBox);
    this.spans = new Map();
    this.rows = new Map();
  }

  done(data, runId) {
    this.root.dataset.tape = String(data.tape);
    this.root.dataset.files = String(data.files.length);
    this.facts.replaceChildren(describeTape(data));
    if (data.error) this.facts.after(el('p', { class: 'tape-error', text: data.error }));
    if (!data.info) {  // the tape could not be opened: there is nothing else to show
      this.facts.hidden = true;
      return;
    }
    this.timelineBox.replaceChildren(
      el('div', { class: 'section-title', text: 'Tape' }), this.timeline(data));
    this.tableBox.replaceChildren(el('div', { class: 'section-title', text: 'Files' }), this.table(data, runId));
  }

  select(index, scroll) {
    for (const [key, node] of this.spans) node.classList.toggle('selected', key === index);
    for (const [key, row] of this.rows) {
      row.classList.toggle('selected', key === index);
      row.setAttribute('aria-selected', key === index ? 'true' : 'false');
    }
    const row = this.rows.get(index);
    if (scroll && row) {
      const still = matchMedia('(prefers-reduced-motion: reduce)').matches;
      row.scrollIntoView({ block: 'nearest', behavior: still ? 'auto' : 'smooth' });
    }
  }

  timeline(data) {
    const duration = Math.max(data.duration, 0.001);
    const pct = (seconds) => `${(seconds / duration) * 100}%`;
    // Each file spans the tape the core read it from; files that overlap (two formats
    // claiming one stretch) each go on the first row that is free.
    const rowEnds = [];
    const placed = data.files.map((file) => {
      let row = rowEnds.findIndex((end) => end <= file.position + OVERLAP_ALLOWED);
      if (row < 0) { row = rowEnds.length; rowEnds.push(0); }
      rowEnds[row] = file.position + file.length;
      return row;
    });
    const rows = Math.max(1, rowEnds.length);
    const track = el('div', { class: 'timeline', style: `height:${rows * SPAN_ROW + 6}px` });
    for (const gap of data.undecoded) {
      const node = el('div', { class: 'span undecoded', style: `left:${pct(gap.start)};width:${pct(gap.length)}` });
      node.addEventListener('mouseenter', (event) => showTip(event, [
        ['b', 'Not decoded'],
        ['div', `${position(gap.start)} – ${position(gap.start + gap.length)} (${gap.length.toFixed(1)} s)`],
        ['div', 'No plug-in found a file here'],
      ]));
      node.addEventListener('mousemove', moveTip);
      node.addEventListener('mouseleave', hideTip);
      track.append(node);
    }
    data.files.forEach((file, i) => {
      const node = el('button', {
        type: 'button',
        class: `span ${statusClass(file.status)}`,
        style: `left:${pct(file.position)};width:${pct(file.length)};top:${3 + placed[i] * SPAN_ROW}px`,
        'aria-label': `${file.name || '(no name)'}, ${file.format}, ${file.status}`,
        'data-index': String(file.index),
      });
      node.addEventListener('mouseenter', (event) => showTip(event, fileTip(file)));
      node.addEventListener('focus', (event) => showTip(event, fileTip(file)));
      node.addEventListener('mousemove', moveTip);
      node.addEventListener('mouseleave', hideTip);
      node.addEventListener('blur', hideTip);
      node.addEventListener('click', () => this.select(file.index, true));
      this.spans.set(file.index, node);
      track.append(node);
    });
    const axis = el('div', { class: 'axis' });
    const step = niceStep(duration / 8);
    for (let t = 0; t <= duration + 1e-9; t += step) {
      axis.append(el('span', { style: `left:${pct(t)}`, text: position(t).replace(/\.\d$/, '') }));
    }
    const legend = el('div', { class: 'legend' },
      ...state.setup.statuses.map((status) =>
        el('span', {}, el('i', { class: statusClass(status) }), status)),
      el('span', {}, el('i', { class: 'undecoded' }), 'not decoded'));
    return el('div', {}, track, axis, legend);
  }

  table(data, runId) {
    const head = el('tr', {}, ...[['#', 'num'], ['Name'], ['Format'], ['Addresses'], ['Size', 'num'],
      ['Status'], ['Position', 'num'], ['']].map(([text, cls]) => el('th', { class: cls ?? '', text })));
    const body = el('tbody');
    data.files.forEach((file, i) => {
      const link = el('a', {
        href: `/api/runs/${runId}/files/${file.index}`, download: file.download, text: file.download,
        onclick: (event) => event.stopPropagation(),
      });
      const row = el('tr', { 'data-index': String(file.index), 'aria-selected': 'false' },
        el('td', { class: 'num', text: String(i + 1) }),
        el('td', { class: 'mono', text: file.name || '(no name)' }),
        el('td', { title: file.caption, text: file.format }),
        el('td', { class: 'mono', text: `${hex4(file.start)}–${hex4(file.end)}` }),
        el('td', { class: 'num', text: file.size.toLocaleString() }),
        el('td', {}, el('span', { class: `badge ${statusClass(file.status)}`, text: file.status })),
        el('td', { class: 'num mono', text: position(file.position) }),
        el('td', {}, link));
      row.addEventListener('click', () => this.select(file.index, false));
      this.rows.set(file.index, row);
      body.append(row);
    });
    if (!data.files.length) {
      body.append(el('tr', { class: 'empty-row' }, el('td', { colspan: '8', text: 'No files found on this tape.' })));
    }
    return el('table', {}, el('thead', {}, head), body);
  }

  histogram(data) {
    const bins = data.bins;
    let first = bins.findIndex((count) => count > 0);
    let last = bins.length - 1 - [...bins].reverse().findIndex((count) => count > 0);
    if (first < 0) { first = 0; last = bins.length - 1; }
    for (const mark of data.marks) {
      first = Math.min(first, Math.floor(mark.length) - 1);
      last = Math.max(last, Math.ceil(mark.length) + 1);
    }
    first = Math.max(0, first - 1);
    last = Math.min(bins.length - 1, last + 1);
    const width = 1000, height = 230, left = 40, bottom = 24, top = 50;
    const plotWidth = width - left - 10, plotHeight = height - bottom - top;
    const unit = plotWidth / (last - first + 1);
    const highest = Math.log1p(Math.max(...bins, 1));
    const x = (length) => left + (length - first) * unit;
    const tickEvery = last - first <= 40 ? 5 : 10;
    const chart = svg('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img',
      'aria-label': 'Pulse length histogram' });
    chart.append(svg('line', { class: 'axisline', x1: left, x2: width - 10, y1: height - bottom, y2: height - bottom }));
    for (let length = first; length <= last; ++length) {
      const count = bins[length];
      if (count > 0) {
        const h = Math.max(1, (Math.log1p(count) / highest) * plotHeight);
        const bar = svg('rect', { class: 'hbar', x: x(length) + 0.5, y: height - bottom - h,
          width: Math.max(1, unit - 1), height: h });
        const title = svg('title');
        title.textContent = `${length} units: ${count.toLocaleString()} pulses`;
        bar.append(title);
        chart.append(bar);
      }
      if (length % tickEvery === 0) {
        const tick = svg('text', { class: 'tick', x: x(length) + unit / 2, y: height - 8, 'text-anchor': 'middle' });
        tick.textContent = String(length);
        chart.append(tick);
      }
    }
    data.marks.forEach((mark, i) => {
      // Lengths below the threshold read as short: the line sits after them.
      const at = x(mark.length);
      chart.append(svg('line', { class: 'threshold', x1: at, x2: at, y1: top - 6 - (i % 3) * 14 + 4, y2: height - bottom }));
      const label = svg('text', { class: 'threshold-label', x: at + 3, y: top - 8 - (i % 3) * 14 });
      label.textContent = `${mark.length} ${mark.formats.join(', ')}`;
      chart.append(label);
    });
    this.histogramBox.replaceChildren(
      el('div', { class: 'section-title', text: 'Pulse lengths' }), chart,
      el('div', { class: 'legend', text: `${data.total.toLocaleString()} pulses; ` +
        `${data.overflow.toLocaleString()} longer than ${bins.length - 1} units (gaps). ` +
        'Host units of 1/44100 s, bars on a log scale; dashed lines are each format\'s threshold.' }));
  }
}

function describeTape(data) {
  const parts = [];
  if (data.info) {
    if (data.info.kind === 'tap') {
      const video = ['PAL', 'NTSC', 'old NTSC', 'PAL-N'][data.info.video_standard] ?? 'unknown video';
      parts.push(`TAP version ${data.info.tap_version}`, video);
    } else {
      parts.push(`${data.info.container} audio`, data.info.sample_format, `${data.info.sample_rate} Hz`);
      if (data.info.channels > 1) parts.push(`channel ${data.info.channel} of ${data.info.channels}`);
    }
  }
  parts.push(`${position(data.duration)} long`, `${data.files.length} file${data.files.length === 1 ? '' : 's'}`);
  if (data.loader) parts.push(`loader ${data.loader}`);
  if (data.loader_note) parts.push(data.loader_note);
  if (data.cancelled) parts.push('cancelled');
  return parts.join(' · ');
}

function fileTip(file) {
  const lines = [
    ['b', file.name || '(no name)'],
    ['div', `${file.caption} (${file.format})`],
    ['div', `${hex4(file.start)}–${hex4(file.end)}, ${file.size.toLocaleString()} bytes`],
    ['div', `Status: ${file.status}`],
    ['div', `${position(file.position)}–${position(file.position + file.length)} (${file.length.toFixed(1)} s)`],
  ];
  if (file.speed !== 1) lines.push(['div', `Read at speed ${file.speed.toFixed(3)}`]);
  if (file.status === 'truncated') lines.push(['div', `Only ${file.size} of ${file.announced_size} bytes`]);
  return lines;
}

function niceStep(raw) {
  const power = 10 ** Math.floor(Math.log10(Math.max(raw, 0.1)));
  for (const factor of [1, 2, 5, 10]) if (factor * power >= raw) return factor * power;
  return 10 * power;
}

// ---- tooltip ----
function showTip(event, lines) {
  const tip = document.getElementById('tip');
  tip.replaceChildren(...lines.map(([tag, text]) => el(tag, { text })));
  tip.hidden = false;
  if (event.type === 'focus') {
    const box = event.target.getBoundingClientRect();
    placeTip(box.left, box.bottom);
  } else {
    moveTip(event);
  }
}
function moveTip(event) { placeTip(event.clientX, event.clientY); }
function placeTip(x, y) {
  const tip = document.getElementById('tip');
  const box = tip.getBoundingClientRect();
  tip.style.left = `${Math.min(x + 14, innerWidth - box.width - 8)}px`;
  tip.style.top = `${y + 16 + box.height > innerHeight ? y - box.height - 10 : y + 16}px`;
}
function hideTip() { document.getElementById('tip').hidden = true; }

setupTheme();
setupDrop();
loadSetup();
