// Drives the page of `nastro serve` in Debian's chromium, headless: drops the example tape,
// picks a WAV made by `nastro make`, and checks what the page shows and hands out against
// `nastro extract` on the same tapes. Also checks that the server refuses a foreign Origin
// and a foreign Host.
//
// node serve_page_test.mjs NASTRO EXAMPLE_TAP
// CHROMIUM names the browser (default /usr/bin/chromium). NASTRO_SCREENSHOTS, when set,
// is a folder for screenshots of the page (light and dark).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import assert from 'node:assert/strict';
import puppeteer from 'puppeteer-core';

const [nastro, exampleTap] = process.argv.slice(2);
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'nastro-browser-'));
const TIMEOUT = 120_000;

const started = Date.now();
function step(text) { console.log(`-- ${((Date.now() - started) / 1000).toFixed(1)} s: ${text}`); }

// What `nastro extract --json` finds on a tape, with its .prg files in `folder`.
function extract(tape, folder) {
  const out = execFileSync(nastro, ['extract', tape, '-o', folder, '--json'], { encoding: 'utf8' });
  // Files only: tapes and claims judged misdetections come as records of their own.
  return out.trim().split('\n').map((line) => JSON.parse(line)).filter((r) => r.type === 'file');
}

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(nastro, ['serve'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let seen = '';
    const timer = setTimeout(() => reject(new Error('nastro serve printed no URL')), 20_000);
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (match) {
        clearTimeout(timer);
        resolve({ child, url: match[0], port: Number(match[1]) });
      }
    });
    child.on('exit', (code) => reject(new Error(`nastro serve exited with ${code}`)));
  });
}

function request(port, method, urlPath, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function waitForFile(file) {
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    if (fs.existsSync(file)) return fs.readFileSync(file);
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no download at ${file}`);
}

let server;
let browser;
try {
  step('nastro extract on the example, and a WAV made by nastro make');
  const expectedDir = path.join(work, 'extract');
  const expected = extract(exampleTap, expectedDir);
  // Three programs in each of nastro's own five formats, and chiocciola's three loaders.
  const exampleFiles = 18;
  assert.equal(expected.length, exampleFiles, `the example tape holds ${exampleFiles} files`);
  const wav = path.join(work, 'two programs.wav');
  execFileSync(nastro, ['make', path.join(expectedDir, 'COM64 COUNT.prg'),
    path.join(expectedDir, 'COM64 BORDER.prg'), '--format', 'com64', '-o', wav]);
  const wavExpected = extract(wav, path.join(work, 'extract-wav'));
  assert.equal(wavExpected.length, 2);

  step('nastro serve');
  server = await startServer();
  const { url, port } = server;

  step('foreign Origin and Host are refused');
  const foreign = await request(port, 'POST', '/api/runs',
    { Origin: 'http://attacker.example', 'Content-Type': 'multipart/form-data; boundary=x' }, '--x--\r\n');
  assert.equal(foreign.status, 403);
  assert.match(foreign.text, /must come from this server's own page/);
  const rebinding = await request(port, 'GET', '/', { Host: `attacker.example:${port}` });
  assert.equal(rebinding.status, 403);
  assert.match(rebinding.text, /answers only to 127\.0\.0\.1/);

  step('chromium opens the page');
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: path.join(work, 'profile'),
    // --disable-dev-shm-usage: a container's small /dev/shm can crash a renderer under load.
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-dev-shm-usage',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  // Scrolling jumps instead of gliding, so that a click lands where the element is.
  await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('console', (message) => { if (message.type() === 'error') pageErrors.push(message.text()); });
  const downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('input[name=format]', { timeout: TIMEOUT });
  const formats = await page.$$eval('input[name=format]', (boxes) => boxes.map((box) => box.value));
  // Every format the command lists: the table's first column, between its heading and the
  // line that says where the plug-ins are.
  const commandFormats = execFileSync(nastro, ['formats'], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .slice(1, -1)
    .map((line) => line.split(/\s+/)[0]);
  assert.deepEqual(formats.sort(), commandFormats.sort());
  // The command's defaults: speed calibrated, the channel that carries the tape.
  assert.equal(await page.$eval('input[name=speed]:checked', (input) => input.value), 'auto');
  assert.equal(await page.$eval('input[name=channel]:checked', (input) => input.value), 'auto');

  step('drop the example tape');
  const tapBase64 = fs.readFileSync(exampleTap).toString('base64');
  await page.evaluate((base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'example.tap'));
    document.getElementById('drop').dispatchEvent(
      new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, tapBase64);
  step('pick the WAV');
  const picker = await page.$('#pick');
  await picker.uploadFile(wav);

  step('a second tab uploads at the same time');
  const second = await browser.newPage();
  await second.goto(url, { waitUntil: 'load' });
  await second.waitForSelector('input[name=format]', { timeout: TIMEOUT });
  await (await second.$('#pick')).uploadFile(exampleTap);

  // Headless chromium does not run animation frames in a tab in the background, so each
  // tab is waited on while it is in front, and by polling on a timer.
  await second.waitForSelector('article.run[data-state=done]', { timeout: TIMEOUT });
  assert.equal(await second.$$eval('section.tape tbody tr[data-index]', (trs) => trs.length), exampleFiles);
  await second.close();
  await page.bringToFront();
  await page.waitForFunction(
    () => document.querySelectorAll('article.run[data-state=done]').length === 2,
    { timeout: TIMEOUT, polling: 100 });

  step('the table lists what nastro extract found');
  const tapeSection = 'article.run[data-run="1"] section.tape[data-tape="0"]';
  const rows = await page.$$eval(`${tapeSection} tbody tr[data-index]`, (trs) => trs.map((tr) => {
    const cells = [...tr.cells].map((cell) => cell.textContent);
    return { index: Number(tr.dataset.index), name: cells[1], format: cells[2], range: cells[3],
      size: Number(cells[4].replace(/\D/g, '')), status: cells[5], file: cells[7] };
  }));
  assert.equal(rows.length, exampleFiles);
  const hex = (n) => '$' + n.toString(16).toUpperCase().padStart(4, '0');
  const key = (f) => `${f.format} ${f.range} ${f.size} ${f.status}`;
  assert.deepEqual(rows.map(key).sort(),
    expected.map((f) => ({ format: f.format, range: `${hex(f.start)}–${hex(f.end)}`,
      size: f.size, status: f.status })).map(key).sort());
  const wavRows = await page.$$eval('article.run[data-run="2"] tbody tr[data-index]',
    (trs) => trs.map((tr) => tr.cells[1].textContent));
  assert.deepEqual(wavRows, ['COM64 COUNT', 'COM64 BORDER']);
  const histograms = await page.$$eval('.histogram svg rect.hbar', (bars) => bars.length);
  assert.ok(histograms > 4, 'the histograms have bars');
  const thresholds = await page.$$eval(`${tapeSection} .histogram line.threshold`, (lines) => lines.length);
  assert.ok(thresholds >= 4, 'each format threshold is marked');

  step('every status has a colour in the legend, light and dark');
  const setup = await page.evaluate(async () => (await fetch('/api/setup')).json());
  const legendColours = () => page.$$eval(`${tapeSection} .legend i[class^=status-]`, (marks) =>
    marks.map((mark) => [mark.parentElement.textContent, getComputedStyle(mark).backgroundColor]));
  for (const theme of ['light', 'dark']) {
    await page.evaluate((name) => { document.documentElement.dataset.theme = name; }, theme);
    const colours = await legendColours();
    assert.deepEqual(colours.map(([status]) => status), setup.statuses, theme);
    const transparent = colours.filter(([, colour]) => colour === 'rgba(0, 0, 0, 0)');
    assert.deepEqual(transparent, [], `${theme}: statuses without a colour`);
    assert.equal(new Set(colours.map(([, colour]) => colour)).size, colours.length, `${theme}: one colour each`);
  }
  await page.evaluate(() => { delete document.documentElement.dataset.theme; });

  step('hover and click a span');
  const chosen = rows.find((row) => row.name === 'STANDARD HELLO');
  assert.ok(chosen, 'STANDARD HELLO is listed');
  const span = `${tapeSection} .timeline .span[data-index="${chosen.index}"]`;
  assert.equal(await page.$$eval(`${tapeSection} .timeline button.span`, (s) => s.length), exampleFiles);
  await page.hover(span);
  const tip = await page.$eval('#tip', (node) => ({ hidden: node.hidden, text: node.textContent }));
  assert.equal(tip.hidden, false);
  assert.match(tip.text, /STANDARD HELLO/);
  assert.match(tip.text, /Status: ok/);
  await page.click(span);
  const selected = await page.$$eval(`${tapeSection} tbody tr.selected`, (trs) => trs.map((tr) => tr.dataset.index));
  assert.deepEqual(selected, [String(chosen.index)]);

  step('download the .prg and compare it with nastro extract\'s');
  await page.click(`${tapeSection} tbody tr[data-index="${chosen.index}"] a[download]`);
  const downloaded = await waitForFile(path.join(downloads, chosen.file));
  assert.deepEqual(downloaded, fs.readFileSync(path.join(expectedDir, chosen.file)));

  step('the ZIP holds every file');
  const zipEntries = await page.evaluate(async (selector) => {
    const response = await fetch(document.querySelector(selector).href);
    const bytes = new Uint8Array(await response.arrayBuffer());
    // The end-of-directory record's entry count.
    const end = bytes.length - 22;
    return bytes[end + 10] | (bytes[end + 11] << 8);
  }, 'article.run[data-run="1"] .run-head a.button');
  assert.equal(zipEntries, exampleFiles);

  assert.deepEqual(pageErrors, [], 'the page logged no errors');

  step('the page may post to its own server');
  const status = await page.evaluate(async () => (await fetch('/api/runs', { method: 'POST', body: new FormData() })).status);
  assert.equal(status, 400, 'an empty upload is refused for what it is, not for its origin');

  if (process.env.NASTRO_SCREENSHOTS) {
    fs.mkdirSync(process.env.NASTRO_SCREENSHOTS, { recursive: true });
    await page.screenshot({ path: path.join(process.env.NASTRO_SCREENSHOTS, 'light.png'), fullPage: true });
    await page.click('#theme');
    await page.screenshot({ path: path.join(process.env.NASTRO_SCREENSHOTS, 'dark.png'), fullPage: true });
  }
  step('the theme toggle');
  const before = await page.evaluate(() => document.documentElement.dataset.theme || '');
  await page.click('#theme');
  const after = await page.evaluate(() => document.documentElement.dataset.theme);
  assert.notEqual(after, before);

  console.log('serve page test: passed');
} finally {
  if (browser) await browser.close();
  if (server) {
    const { child } = server;
    if (child.exitCode !== null || child.signalCode !== null) {
      // Waiting for its exit would wait for ever, and hide why the test failed.
      console.error(`nastro serve had already exited (${child.exitCode ?? child.signalCode})`);
      process.exitCode = 1;
    } else {
      // Ctrl-C stops it cleanly (under ASan, with no leak or error reported).
      child.kill('SIGINT');
      const code = await new Promise((resolve) => child.once('exit', (exit) => resolve(exit)));
      if (code !== 0) {
        console.error(`nastro serve exited with ${code} after Ctrl-C`);
        process.exitCode = 1;
      }
    }
  }
  fs.rmSync(work, { recursive: true, force: true });
}
