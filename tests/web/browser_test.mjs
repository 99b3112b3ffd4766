// The browser build in headless Chromium (Debian's /usr/bin/chromium): the
// page draws the native pixels frame for frame, real keys reach the
// program, free flight is offered and flies with real keys, a bad URL
// setting fails as natively, what the page cannot take or a crash ends with a
// message and an exit code, the screenshot button's PNG is the frame, and a
// real-time picture shows the landscape at 4:3.
//   node tests/web/browser_test.mjs [--site build-web/site] [--bin build/bin]
//        [--only name] [--picture out.png] [--bench]
// --bench measures instead of testing: the frame-loop pass in the page.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';
import { MaxScriptBytes, serve } from '../../web/serve.mjs';

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : fallback;
};
const site = path.resolve(option('--site', 'build-web/site'));
const bin = path.resolve(option('--bin', 'build/bin'));
const only = option('--only', '');
const picture = option('--picture', '');
const TextColour = 100;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'skarvale-web-'));
const server = await serve(site);
const origin = `http://127.0.0.1:${server.address().port}/`;
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  userDataDir: fs.mkdtempSync(path.join(work, 'profile-')),
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--window-size=1024,768'],
});

function pageUrl(settings) {
  return origin + 'index.html?' + new URLSearchParams(settings).toString();
}

// Opens the page, waits until the program has ended, returns what it showed.
async function runToEnd(settings, timeoutMs = 240000) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1024, height: 768 });
  await page.goto(pageUrl(settings));
  await page.waitForFunction(() => document.body.dataset.exitCode !== undefined, { timeout: timeoutMs, polling: 200 });
  const result = await page.evaluate(() => ({
    exitCode: Number(document.body.dataset.exitCode),
    capture: document.getElementById('capture').textContent,
    console: document.getElementById('console').textContent,
    error: document.getElementById('error').textContent,
  }));
  await page.close();
  return result;
}

function runNative(program, env) {
  // Run beside its data, as the page's program is: the messages name the
  // files as found in the current directory.
  const r = spawnSync(path.join(bin, program), [], { cwd: bin, env: { ...process.env, ...env }, encoding: 'utf8' });
  return { exitCode: r.status, stdout: r.stdout, stderr: r.stderr };
}

// A short flight with the keys that change the picture: palette cross-fade,
// both overlays, faster play, and Esc into the closing transition.
const Script = ['150 down W', '152 up W', '200 down I', '260 up I', '280 down F1', '330 up F1', '340 down Up',
  '400 up Up', '450 down Esc', '452 up Esc'].join('\n') + '\n';

const tests = {
  async 'frame hashes equal the native program, frame for frame'() {
    fs.writeFileSync(path.join(work, 'keys.txt'), Script);
    for (const program of ['flyover200', 'flyover400']) {
      const target = path.join(work, program + '.sha256');
      const native = runNative(program, { FLYOVER_CLOCK: 'virtual', FLYOVER_CAPTURE: target,
                                          FLYOVER_INPUT: path.join(work, 'keys.txt') });
      assert.equal(native.exitCode, 0, native.stderr);
      const expected = fs.readFileSync(target, 'utf8').trim().split('\n');
      const web = await runToEnd({ program, FLYOVER_CLOCK: 'virtual', FLYOVER_CAPTURE: 'flight.sha256',
                                   FLYOVER_INPUT: Script });
      assert.equal(web.exitCode, 0, web.error);
      const got = web.capture.trim().split('\n');
      assert.ok(expected.length > 400, `${program}: only ${expected.length} native frames`);
      for (let i = 0; i < Math.max(expected.length, got.length); i++) {
        assert.equal(got[i], expected[i], `${program}: frame ${i} differs (page ${got.length} frames, native ${expected.length})`);
      }
      assert.equal(web.console, native.stdout, `${program}: console mirror differs`);
    }
  },

  async 'a bad URL setting gives the native one-line error and exit 78'() {
    const native = runNative('flyover200', { FLYOVER_CLOCK: 'sometimes' });
    assert.equal(native.exitCode, 78);
    const web = await runToEnd({ FLYOVER_CLOCK: 'sometimes' });
    assert.equal(web.exitCode, 78);
    assert.equal(web.error.trim(), native.stderr.trim());
    const capture = await runToEnd({ FLYOVER_CAPTURE: 'frames/' });
    assert.equal(capture.exitCode, 78);
    assert.match(capture.error, /^flyover: bad host setting FLYOVER_CAPTURE="frames\/": expected a <name>\.sha256 file$/m);
  },

  // FLYOVER_FLIGHT spelt as a DOS user types it, or in capitals, flies that
  // mode, which the page shows as chosen; a refused value ends with the
  // native error, and the page shows no mode as chosen and no legend. A
  // script's byte-order mark is skipped in the page too.
  async 'settings are spelt as natively, and a refused flight shows no mode as chosen'() {
    const keys = '150 down Up\n250 up Up\n450 down Esc\n454 up Esc\n';
    fs.writeFileSync(path.join(work, 'spelt.txt'), keys);
    const nativeFrames = {};
    for (const mode of ['path', 'free']) {
      const target = path.join(work, mode + '.sha256');
      const native = runNative('flyover200', { FLYOVER_CLOCK: 'virtual', FLYOVER_CAPTURE: target, FLYOVER_FLIGHT: mode,
                                              FLYOVER_INPUT: path.join(work, 'spelt.txt') });
      assert.equal(native.exitCode, 0, native.stderr);
      nativeFrames[mode] = fs.readFileSync(target, 'utf8').trim().split('\n');
    }
    assert.notDeepEqual(nativeFrames.path, nativeFrames.free);
    // [FLYOVER_FLIGHT, the mode shown and flown ('' when refused), the script]
    const cases = [[undefined, 'path'], ['FREE', 'free'], [' Free\t', 'free'], ['PATH', 'path'], ['path ', 'path'],
      ['glide', ''], ['fr ee', ''], ['', ''], ['free', 'free', '\uFEFF' + keys]];
    for (const [value, mode, script] of cases) {
      const what = `FLYOVER_FLIGHT=${JSON.stringify(value)}${script ? ' with a byte-order mark' : ''}`;
      const settings = { program: 'flyover200', FLYOVER_CLOCK: 'virtual', FLYOVER_CAPTURE: 'spelt.sha256',
                         FLYOVER_INPUT: script || keys };
      if (value !== undefined) settings.FLYOVER_FLIGHT = value;
      const page = await browser.newPage();
      await page.goto(pageUrl(settings));
      await page.waitForFunction(() => document.body.dataset.exitCode !== undefined, { timeout: 120000, polling: 200 });
      const shown = await page.evaluate(() => ({
        exitCode: Number(document.body.dataset.exitCode),
        chosen: Array.from(document.querySelectorAll('#flights a.current'), (a) => a.id),
        legends: ['legend-path', 'legend-free'].filter((id) => !document.getElementById(id).hidden),
        capture: document.getElementById('capture').textContent.trim().split('\n'),
        error: document.getElementById('error').textContent,
      }));
      await page.close();
      if (mode) {
        assert.equal(shown.exitCode, 0, `${what}: ${shown.error}`);
        assert.deepEqual(shown.capture, nativeFrames[mode], what);
      } else {
        const native = runNative('flyover200', { FLYOVER_FLIGHT: value });
        assert.equal(native.exitCode, 78, what);
        assert.equal(shown.exitCode, 78, what);
        assert.equal(shown.error.trim(), native.stderr.trim(), what);
      }
      assert.deepEqual(shown.chosen, mode ? ['choose-' + mode] : [], what);
      assert.deepEqual(shown.legends, mode ? ['legend-' + mode] : [], what);
    }
    // What cannot be seen in a script is shown escaped in the error.
    const web = await runToEnd({ program: 'flyover200', FLYOVER_INPUT: '1 down Esc\u00A0\n' });
    assert.equal(web.exitCode, 78);
    assert.match(web.error, /^flyover: FLYOVER_INPUT=\S+, line 1: unknown key "Esc\\xC2\\xA0": expected/m);
  },

  // The page takes a script of up to 64 KiB and a command line as long as
  // DOS took; beyond either it says so and ends with 78 without starting the
  // program (200,000 words of args overflowed the module's stack, and the
  // page then said it was running for ever).
  async 'the page refuses a longer script or command line than it takes, with exit 78'() {
    const ending = '150 down Esc\n152 up Esc\n';
    const scriptOf = (bytes) => ending + '#' + 'x'.repeat(bytes - ending.length - 2) + '\n';
    const longest = 'Flight1.Vox' + ' /S3'.repeat(29);
    assert.equal(longest.length, 127);
    const cases = [
      ['the longest script and command line', { FLYOVER_INPUT: scriptOf(MaxScriptBytes), args: longest }, 0],
      ['a script a byte too long', { FLYOVER_INPUT: scriptOf(MaxScriptBytes + 1) }, 78,
        /^flyover: bad host setting FLYOVER_INPUT: a script of 65537 bytes; the page takes at most 65536$/m],
      ['a script of two-byte characters', { FLYOVER_INPUT: ending + '#' + 'é'.repeat(MaxScriptBytes / 2) }, 78,
        /a script of 65561 bytes/],
      ['a command line a character too long', { args: longest + 'x' }, 78,
        /^flyover: bad args: a command line of 128 characters \(30 words\); it takes at most 127, as on DOS$/m],
      ['100,000 words', { args: Array(100000).fill('a').join(' ') }, 78, /a command line of 199999 characters \(100000 words\)/],
    ];
    for (const [name, settings, code, message] of cases) {
      const web = await runToEnd({ program: 'flyover200', FLYOVER_CLOCK: 'virtual', ...settings }, 60000);
      assert.equal(web.exitCode, code, `${name}: ${web.error}`);
      if (message) assert.match(web.error, message, name);
      else assert.equal(web.error, '', name);
    }
  },

  // Whatever stops the module without its own exit ends the page with a
  // message and an exit code, never "running" for ever: a trap from the
  // module outside any call of the page, and a suspension that fails. They
  // come from a script of the page (Chromium keeps the rejections of code
  // run from the test to the test).
  async 'a crash of the module ends with a message and exit 134'() {
    const injections = [
      ['a trap in the module', 'setTimeout(() => Module.dynCall_vi(0, 0), 0);'],
      ['a failed suspension', "Module.skarvaleSuspend = () => Promise.reject(new Error('the timer is gone'));"],
    ];
    for (const [name, inject] of injections) {
      const page = await browser.newPage();
      await page.goto(pageUrl({ program: 'flyover200', FLYOVER_CLOCK: 'virtual' }));
      await page.waitForFunction(() => window.skarvaleFirstLandscapeMs !== undefined, { timeout: 30000, polling: 50 });
      await page.evaluate((text) => {
        const script = document.createElement('script');
        script.textContent = text;
        document.body.appendChild(script);
      }, inject);
      await page.waitForFunction(() => document.body.dataset.exitCode !== undefined, { timeout: 30000, polling: 50 });
      const end = await page.evaluate(() => ({ code: document.body.dataset.exitCode,
                                               error: document.getElementById('error').textContent,
                                               status: document.getElementById('status').textContent }));
      await page.close();
      assert.equal(end.code, '134', name);
      assert.match(end.error, /^The program stopped: \S.*\n$/, name);
      assert.equal(end.status, 'The program ended with exit code 134.', name);
    }
  },

  // WebAssembly has no memory protection: an access past the extended-memory
  // space traps, and the page hands the trap back to the program as the
  // segment-limit fault. The program itself makes the access here, at its
  // next host poll.
  async 'a trap beyond extended memory ends as natively: the report and exit 13'() {
    const page = await browser.newPage();
    await page.goto(pageUrl({ program: 'flyover200', FLYOVER_CLOCK: 'virtual' }));
    await page.waitForFunction(() => window.skarvaleFirstLandscapeMs !== undefined, { timeout: 30000, polling: 50 });
    await page.evaluate(() => Module._WebFaultForTest());
    await page.waitForFunction(() => document.body.dataset.exitCode !== undefined, { timeout: 30000, polling: 50 });
    const end = await page.evaluate(() => ({ code: document.body.dataset.exitCode,
                                             console: document.getElementById('console').textContent }));
    await page.close();
    assert.equal(end.code, '13');
    assert.match(end.console, /Segment Overrun Exception!\n$/);
  },

  async 'real keys reach the program: help, information, closing and the exit code'() {
    const page = await browser.newPage();
    await page.setViewport({ width: 1024, height: 768 });
    await page.goto(pageUrl({ program: 'flyover200' }));
    await page.waitForFunction(() => window.skarvaleFirstLandscapeMs !== undefined, { timeout: 30000, polling: 100 });
    // Pixels of the text colour below the credit line that stay in place in
    // two frames a little apart: the overlay's glyphs, not the landscape.
    const steadyText = () => page.evaluate(async (colour) => {
      const grab = () => {
        const p = Module._WebLatestFrame() >> 2;
        const [w, h, , , pixels] = Array.from(Module.HEAP32.subarray(p, p + 6));
        return { w, h, px: Module.HEAPU8.slice(pixels >>> 0, (pixels >>> 0) + w * h) };
      };
      const a = grab();
      await new Promise((r) => setTimeout(r, 250));
      const b = grab();
      const steady = [];
      for (let i = 16 * a.w; i < a.w * a.h; i++) if (a.px[i] === colour && b.px[i] === colour) steady.push(i);
      return steady;
    }, TextColour);
    const plain = await steadyText();
    await page.focus('#screen');
    await page.keyboard.down('F1');
    await new Promise((r) => setTimeout(r, 300));
    const help = await steadyText();
    await page.keyboard.up('F1');
    await page.keyboard.down('i');
    await new Promise((r) => setTimeout(r, 300));
    const info = await steadyText();
    await page.keyboard.up('i');
    assert.ok(plain.length < 100, `text pixels without an overlay: ${plain.length}`);
    assert.ok(help.length > 400, `help page text pixels: ${help.length}`);
    assert.ok(info.length > 400, `information panel text pixels: ${info.length}`);
    const helpSet = new Set(help);
    const shared = info.filter((i) => helpSet.has(i)).length;
    assert.ok(shared < 0.5 * Math.min(help.length, info.length), 'help and information look alike');
    // The closing transition: the palette flashes toward white, and the
    // picture drops, uncovering a black page from the top.
    await page.evaluate(() => {
      const mean = (a) => a.reduce((x, y) => x + y, 0) / a.length;
      const seen = window.closingSeen = { before: 0, brightest: 0, uncovered: false };
      const look = () => {
        const p = Module._WebLatestFrame() >> 2;
        const [w, h, , , pixels, dac] = Array.from(Module.HEAP32.subarray(p, p + 6));
        if (w !== 320) return 0;
        const top = Module.HEAPU8.subarray(pixels >>> 0, (pixels >>> 0) + 24 * w);
        if (top.every((v) => v === 0)) seen.uncovered = true;
        return mean(Array.from(Module.HEAPU8.subarray(dac >>> 0, (dac >>> 0) + 768)));
      };
      seen.before = look();
      window.closingWatch = setInterval(() => { seen.brightest = Math.max(seen.brightest, look()); }, 2);
    });
    await page.keyboard.down('Escape');
    await new Promise((r) => setTimeout(r, 100));
    await page.keyboard.up('Escape');
    await page.waitForFunction(() => document.body.dataset.exitCode !== undefined, { timeout: 30000, polling: 100 });
    const end = await page.evaluate(() => ({ code: document.body.dataset.exitCode, closing: window.closingSeen }));
    assert.equal(end.code, '0');
    assert.ok(end.closing.brightest > end.closing.before + 10, `no flash: ${JSON.stringify(end.closing)}`);
    assert.ok(end.closing.uncovered, 'the picture never dropped off');
    await page.close();
  },

  async 'free flight: the page offers it, lists its keys, and real keys fly, pause and end it'() {
    // Path mode first: its legend, and a link to free flight that keeps the program.
    let page = await browser.newPage();
    await page.goto(pageUrl({ program: 'flyover400' }));
    const pathPage = await page.evaluate(() => ({
      pathLegend: !document.getElementById('legend-path').hidden,
      freeLegend: !document.getElementById('legend-free').hidden,
      current: document.querySelector('#flights a.current').id,
      freeLink: document.getElementById('choose-free').getAttribute('href'),
    }));
    await page.close();
    assert.deepEqual([pathPage.pathLegend, pathPage.freeLegend, pathPage.current], [true, false, 'choose-path']);
    const link = new URLSearchParams(pathPage.freeLink.slice(1));
    assert.equal(link.get('FLYOVER_FLIGHT'), 'free');
    assert.equal(link.get('program'), 'flyover400');

    page = await browser.newPage();
    await page.setViewport({ width: 1024, height: 768 });
    await page.goto(pageUrl({ program: 'flyover200', FLYOVER_FLIGHT: 'free' }));
    const legend = await page.evaluate(() => ({
      shown: !document.getElementById('legend-free').hidden && document.getElementById('legend-path').hidden,
      text: document.getElementById('legend-free').textContent,
      current: document.querySelector('#flights a.current').id,
    }));
    assert.ok(legend.shown, 'the free-flight legend is shown, the path one hidden');
    assert.equal(legend.current, 'choose-free');
    for (const key of ['PgUp', 'Space', 'P', 'mouse']) assert.ok(legend.text.includes(key), `legend lacks ${key}`);
    await page.waitForFunction(() => window.skarvaleFirstLandscapeMs !== undefined, { timeout: 30000, polling: 100 });
    // The picture's palette indices below the credit line, twice a little apart.
    const picture = () => page.evaluate(() => {
      const p = Module._WebLatestFrame() >> 2;
      const [w, h, , , pixels] = Array.from(Module.HEAP32.subarray(p, p + 6));
      return Array.from(Module.HEAPU8.subarray((pixels >>> 0) + 16 * w, (pixels >>> 0) + w * h));
    });
    const settle = (ms) => new Promise((r) => setTimeout(r, ms));
    const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
    await settle(500);
    const rest = await picture();
    await settle(400);
    assert.ok(same(await picture(), rest), 'at rest the picture stands still');
    await page.focus('#screen');
    // Forward, then let it glide to rest.
    await page.keyboard.down('ArrowUp');
    await settle(800);
    const moving = await picture();
    await page.keyboard.up('ArrowUp');
    assert.ok(!same(moving, rest), 'Up flies');
    await settle(1800);
    const stopped = await picture();
    await settle(300);
    assert.ok(same(await picture(), stopped), 'at rest again after Up is let go');
    // Page Up (an E0h-prefixed key) climbs.
    await page.keyboard.down('PageUp');
    await settle(500);
    await page.keyboard.up('PageUp');
    await settle(800);
    const climbed = await picture();
    assert.ok(!same(climbed, stopped), 'Page Up climbs');
    // P pauses: a held turn key changes nothing until P again. Keys are
    // held a moment: a press and release between two passes leaves no trace.
    const tap = async (key) => {
      await page.keyboard.down(key);
      await settle(100);
      await page.keyboard.up(key);
    };
    await tap('KeyP');
    await settle(200);
    const paused = await picture();
    await page.keyboard.down('ArrowLeft');
    await settle(600);
    assert.ok(same(await picture(), paused), 'paused, the turn does nothing');
    await tap('KeyP');
    await settle(600);
    await page.keyboard.up('ArrowLeft');
    assert.ok(!same(await picture(), climbed), 'resumed, the turn turns');
    await page.keyboard.down('Escape');
    await settle(100);
    await page.keyboard.up('Escape');
    await page.waitForFunction(() => document.body.dataset.exitCode !== undefined, { timeout: 30000, polling: 100 });
    assert.equal(await page.evaluate(() => document.body.dataset.exitCode), '0');
    await page.close();

    // A scripted free flight draws the native frames in the page too.
    const flight = ['150 down Up', '200 down Left', '260 down PageUp', '280 up PageUp', '300 up Left', '320 down P',
      '322 up P', '360 down P', '362 up P', '400 down Digit3', '402 up Digit3', '450 down Esc', '454 up Esc'].join('\n') + '\n';
    fs.writeFileSync(path.join(work, 'free.txt'), flight);
    const target = path.join(work, 'free.sha256');
    const native = runNative('flyover200', { FLYOVER_CLOCK: 'virtual', FLYOVER_CAPTURE: target, FLYOVER_FLIGHT: 'free',
                                            FLYOVER_INPUT: path.join(work, 'free.txt') });
    assert.equal(native.exitCode, 0, native.stderr);
    const web = await runToEnd({ program: 'flyover200', FLYOVER_CLOCK: 'virtual', FLYOVER_CAPTURE: 'free.sha256',
                                 FLYOVER_FLIGHT: 'free', FLYOVER_INPUT: flight });
    assert.equal(web.exitCode, 0, web.error);
    assert.deepEqual(web.capture.trim().split('\n'), fs.readFileSync(target, 'utf8').trim().split('\n'));
  },

  async 'the screenshot is the frame as an indexed PNG with the 4:3 pixel shape'() {
    const page = await browser.newPage();
    await page.goto(pageUrl({ program: 'flyover400', FLYOVER_CLOCK: 'virtual' }));
    await page.waitForFunction(() => window.skarvaleFirstLandscapeMs !== undefined, { timeout: 30000, polling: 50 });
    const shot = await page.evaluate(() => window.skarvaleScreenshot());
    await page.close();
    const png = Buffer.from(shot.bytes);
    const chunks = {};
    for (let at = 8; at < png.length;) {
      const length = png.readUInt32BE(at);
      const type = png.toString('latin1', at + 4, at + 8);
      chunks[type] = Buffer.concat([chunks[type] || Buffer.alloc(0), png.subarray(at + 8, at + 8 + length)]);
      at += 12 + length;
    }
    assert.deepEqual([...chunks.IHDR], [0, 0, 1, 64, 0, 0, 1, 144, 8, 3, 0, 0, 0]);  // 320 x 400, indexed
    assert.deepEqual([...chunks.pHYs], [0, 0, 0, 3, 0, 0, 0, 5, 0]);                 // 960:1600 = 3:5
    assert.deepEqual([...chunks.PLTE], shot.dac.map((v) => (v << 2) | (v >> 4)));
    const raw = zlib.inflateSync(chunks.IDAT);
    const rows = [];
    for (let y = 0; y < shot.h; y++) {
      assert.equal(raw[y * (shot.w + 1)], 0, 'row filter');
      rows.push(...raw.subarray(y * (shot.w + 1) + 1, (y + 1) * (shot.w + 1)));
    }
    assert.deepEqual(rows, shot.pixels);
  },

  async 'a real-time picture shows the landscape at 4:3 with the credit line'() {
    const page = await browser.newPage();
    await page.setViewport({ width: 1024, height: 768 });
    await page.goto(pageUrl({ program: 'flyover200' }));
    await page.waitForFunction(() => window.skarvaleFirstLandscapeMs !== undefined, { timeout: 30000, polling: 100 });
    await new Promise((r) => setTimeout(r, 1500));
    const seen = await page.evaluate((colour) => {
      const box = document.getElementById('screen').getBoundingClientRect();
      const p = Module._WebLatestFrame() >> 2;
      const [w, h, , , pixels] = Array.from(Module.HEAP32.subarray(p, p + 6));
      const px = Module.HEAPU8.subarray(pixels >>> 0, (pixels >>> 0) + w * h);
      let credit = 0;
      for (let i = 0; i < 16 * w; i++) credit += px[i] === colour;
      return { width: box.width, height: box.height, w, h, credit, colours: new Set(px).size };
    }, TextColour);
    if (picture) await page.screenshot({ path: picture });
    await page.close();
    assert.ok(Math.abs(seen.width * 3 - seen.height * 4) <= 4, `canvas ${seen.width} x ${seen.height}`);
    assert.equal(seen.w, 320);
    assert.ok(seen.credit > 100, `credit line pixels: ${seen.credit}`);
    assert.ok(seen.colours > 32, `colours in the picture: ${seen.colours}`);
  },
};

// ---- Benchmark (--bench): measures, never fails on a figure -----------------

// Frame-loop pass cost: two runs in virtual time that differ only in when
// Esc ends the flight, so their difference is exactly (late - early)
// synced passes; the same for the native program. Medians of RUNS runs,
// interleaved, so that a busy machine weighs on both sides alike.
async function bench() {
  const runs = Number(process.env.RUNS || 3);
  const early = 300;
  const late = 3300;
  const script = (n) => `${n} down Esc\n${n + 2} up Esc\n`;
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  for (const program of ['flyover200', 'flyover400']) {
    const t = { native: { [early]: [], [late]: [] }, page: { [early]: [], [late]: [] },
                canvas: { [early]: [], [late]: [] } };
    for (let r = 0; r < runs; r++) {
      for (const n of [early, late]) {
        fs.writeFileSync(path.join(work, 'esc.txt'), script(n));
        let start = process.hrtime.bigint();
        const native = runNative(program, { FLYOVER_CLOCK: 'virtual', FLYOVER_DISPLAY: 'none',
                                            FLYOVER_INPUT: path.join(work, 'esc.txt') });
        t.native[n].push(Number(process.hrtime.bigint() - start) / 1e3);
        assert.equal(native.exitCode, 0);
        for (const [kind, display] of [['page', 'none'], ['canvas', 'web']]) {
          start = process.hrtime.bigint();
          const web = await runToEnd({ program, FLYOVER_CLOCK: 'virtual', FLYOVER_DISPLAY: display,
                                       FLYOVER_INPUT: script(n) });
          t[kind][n].push(Number(process.hrtime.bigint() - start) / 1e3);
          assert.equal(web.exitCode, 0);
        }
      }
    }
    const pass = (k) => (median(t[k][late]) - median(t[k][early])) / (late - early);
    const nativeUs = pass('native');
    console.log(`${program}: pass native ${nativeUs.toFixed(0)} us, page ${pass('page').toFixed(0)} us ` +
                `(${(pass('page') / nativeUs).toFixed(2)}x), page with canvas ${pass('canvas').toFixed(0)} us ` +
                `(${(pass('canvas') / nativeUs).toFixed(2)}x); ${runs} runs each, medians`);
  }
  let code = 0;
  for (const f of fs.readdirSync(site)) {
    if (/\.(js|wasm)$/.test(f)) code += fs.statSync(path.join(site, f)).size;
  }
  for (const program of ['flyover200', 'flyover400']) {
    const own = ['.js', '.wasm'].reduce((sum, ext) => sum + fs.statSync(path.join(site, program + ext)).size, 0) +
                fs.statSync(path.join(site, 'page.js')).size;
    console.log(`${program}: WebAssembly and script ${(own / 1e6).toFixed(2)} MB (with page.js), ` +
                `data ${(fs.statSync(path.join(site, program + '.data')).size / 1e6).toFixed(2)} MB`);
  }
  console.log(`all WebAssembly and script in the site: ${(code / 1e6).toFixed(2)} MB`);
  for (const program of ['flyover200', 'flyover400']) {
    const times = [];
    for (let r = 0; r < runs; r++) {
      const page = await browser.newPage();
      await page.goto(pageUrl({ program }));
      await page.waitForFunction(() => window.skarvaleFirstLandscapeMs !== undefined, { timeout: 30000, polling: 10 });
      times.push(await page.evaluate(() => window.skarvaleFirstLandscapeMs));
      await page.close();
    }
    console.log(`${program}: first landscape picture ${median(times).toFixed(0)} ms after navigation start (median of ${runs})`);
  }
}

let failed = 0;
let passed = 0;
try {
  if (argv.includes('--bench')) await bench();
  for (const [name, test] of argv.includes('--bench') ? [] : Object.entries(tests)) {
    if (only && !name.includes(only)) continue;
    const start = Date.now();
    try {
      await test();
      passed++;
      console.log(`PASS ${name} (${((Date.now() - start) / 1000).toFixed(1)} s)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}\n  ${String(e && e.stack || e).split('\n').slice(0, 6).join('\n  ')}`);
    }
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
if (!argv.includes('--bench')) console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
