// `nastro serve` figures (a benchmark, not a test):
//  - the page's weight: every file the page loads, as stored and as sent compressed;
//  - a large WAV posted through the page in headless chromium until its last file shows
//    in the table, beside the same WAV posted over plain HTTP until the run's last event,
//    and beside `nastro extract` on it.
// node bench/serve_page_bench.mjs NASTRO [PROGRAMS]   (PROGRAMS of 12 KB, default 75: 60 min)
// Uses the browser test's driver (tests/browser, installed by its run-browser-test).
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(new URL('../tests/browser/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');
const [nastro, countText] = process.argv.slice(2);
const count = Number(countText || 75);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'nastro-serve-bench-'));

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(nastro, ['serve'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let seen = '';
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (match) resolve({ child, url: match[0], port: Number(match[1]) });
    });
    child.on('exit', (code) => reject(new Error(`nastro serve exited with ${code}`)));
  });
}

// A fresh connection each time (agent: false): the server drops idle connections after a
// few seconds, and a POST sent on one it has just dropped would fail.
function get(port, urlPath, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: urlPath, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

// Posts the WAV as the page does and waits for the run's `done` event.
async function postAndWait(port, file) {
  const boundary = 'bench' + crypto.randomBytes(8).toString('hex');
  const head = Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="speed"\r\n\r\n1\r\n` +
    `--${boundary}\r\nContent-Disposition: form-data; name="tape"; filename="tape.wav"\r\n` +
    'Content-Type: audio/wav\r\n\r\n');
  const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
  const size = fs.statSync(file).size;
  const origin = `http://127.0.0.1:${port}`;
  const id = await new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/api/runs', agent: false, headers: {
      Origin: origin, 'Content-Type': `multipart/form-data; boundary=${boundary}`,
      'Content-Length': head.length + size + tail.length } }, (res) => {
      let text = '';
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => (res.statusCode === 201 ? resolve(JSON.parse(text).id) : reject(new Error(text))));
    });
    req.on('error', reject);
    req.write(head);
    const stream = fs.createReadStream(file);
    stream.on('end', () => req.end(tail));
    stream.pipe(req, { end: false });
  });
  await new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: `/api/runs/${id}/events`, agent: false }, (res) => {
      let text = '';
      res.on('data', (chunk) => { text += chunk; if (text.includes('event: done')) { res.destroy(); resolve(); } });
    }).on('error', reject);
  });
}

const seconds = (start) => (Number(process.hrtime.bigint() - start) / 1e9).toFixed(2);

const server = await startServer();
let browser;
try {
  console.log('== page weight: as stored, and as sent to a browser (Accept-Encoding: gzip, deflate, br)');
  let plain = 0;
  let sent = 0;
  for (const asset of ['/', '/app.js', '/app.css', '/icon.svg']) {
    const { body } = await get(server.port, asset);
    const wire = await get(server.port, asset, { 'Accept-Encoding': 'gzip, deflate, br' });
    const encoding = wire.headers['content-encoding'] || 'none';
    plain += body.length;
    sent += wire.body.length;
    console.log(`${asset.padEnd(10)} ${(body.length / 1024).toFixed(1).padStart(6)} KB  sent ${(wire.body.length / 1024).toFixed(1).padStart(5)} KB (${encoding})`);
  }
  console.log(`${'total'.padEnd(10)} ${(plain / 1024).toFixed(1).padStart(6)} KB  sent ${(sent / 1024).toFixed(1).padStart(5)} KB`);

  console.log(`== a WAV of ${count} programs of 12 KB (com64)`);
  const programs = [];
  for (let i = 0; i < count; ++i) {
    const file = path.join(work, `p${i}.prg`);
    fs.writeFileSync(file, Buffer.concat([Buffer.from([0x01, 0x08]), crypto.randomBytes(12288)]));
    programs.push(file);
  }
  const wav = path.join(work, 'tape.wav');
  execFileSync(nastro, ['make', ...programs, '--format', 'com64', '-o', wav]);
  const size = fs.statSync(wav).size;
  console.log(`tape: ${(size / 88200).toFixed(0)} s of audio, ${(size / 1048576).toFixed(0)} MB`);

  let start = process.hrtime.bigint();
  execFileSync(nastro, ['extract', wav, '-o', path.join(work, 'out')]);
  console.log(`nastro extract:               ${seconds(start)} s`);

  start = process.hrtime.bigint();
  await postAndWait(server.port, wav);
  console.log(`POST over HTTP to last event: ${seconds(start)} s`);

  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    userDataDir: path.join(work, 'profile'),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForSelector('input[name=format]');
  const picker = await page.$('#pick');
  start = process.hrtime.bigint();
  await picker.uploadFile(wav);
  await page.waitForFunction((n) => document.querySelectorAll('section.tape tbody tr[data-index]').length === n,
    { timeout: 600_000, polling: 50 }, count);
  console.log(`page: pick to last file shown: ${seconds(start)} s`);
} finally {
  if (browser) await browser.close();
  server.child.kill('SIGINT');
  fs.rmSync(work, { recursive: true, force: true });
}
