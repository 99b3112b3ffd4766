// The page around the two programs: reads the URL (program, host settings,
// args), starts the chosen program's module, draws its latest frame into
// the canvas at each animation frame with the window's sharp 4:3 scaling,
// feeds it keys by physical position and the mouse through pointer lock,
// and shows how it ended. The URL and the elements with ids are a contract
// that the browser tests rely on.
'use strict';

(function () {
  const Settings = ['FLYOVER_DISPLAY', 'FLYOVER_CAPTURE', 'FLYOVER_CLOCK', 'FLYOVER_INPUT', 'FLYOVER_XMS_KB',
    'FLYOVER_XMS', 'FLYOVER_MOUSE', 'FLYOVER_HEAP_BYTES', 'FLYOVER_CPU', 'FLYOVER_V86', 'FLYOVER_VGA',
    'FLYOVER_FLIGHT'];
  const Programs = ['flyover200', 'flyover400'];

  // KeyboardEvent.code to the set-1 make code; 0x100 marks the E0h prefix.
  const Set1 = {
    Escape: 0x01, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06, Digit6: 0x07,
    Digit7: 0x08, Digit8: 0x09, Digit9: 0x0A, Digit0: 0x0B, Minus: 0x0C, Equal: 0x0D, Backspace: 0x0E,
    Tab: 0x0F, KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13, KeyT: 0x14, KeyY: 0x15, KeyU: 0x16,
    KeyI: 0x17, KeyO: 0x18, KeyP: 0x19, BracketLeft: 0x1A, BracketRight: 0x1B, Enter: 0x1C,
    ControlLeft: 0x1D, KeyA: 0x1E, KeyS: 0x1F, KeyD: 0x20, KeyF: 0x21, KeyG: 0x22, KeyH: 0x23, KeyJ: 0x24,
    KeyK: 0x25, KeyL: 0x26, Semicolon: 0x27, Quote: 0x28, Backquote: 0x29, ShiftLeft: 0x2A, Backslash: 0x2B,
    KeyZ: 0x2C, KeyX: 0x2D, KeyC: 0x2E, KeyV: 0x2F, KeyB: 0x30, KeyN: 0x31, KeyM: 0x32, Comma: 0x33,
    Period: 0x34, Slash: 0x35, ShiftRight: 0x36, NumpadMultiply: 0x37, AltLeft: 0x38, Space: 0x39,
    CapsLock: 0x3A, F1: 0x3B, F2: 0x3C, F3: 0x3D, F4: 0x3E, F5: 0x3F, F6: 0x40, F7: 0x41, F8: 0x42,
    F9: 0x43, F10: 0x44, NumLock: 0x45, ScrollLock: 0x46, Numpad7: 0x47, Numpad8: 0x48, Numpad9: 0x49,
    NumpadSubtract: 0x4A, Numpad4: 0x4B, Numpad5: 0x4C, Numpad6: 0x4D, NumpadAdd: 0x4E, Numpad1: 0x4F,
    Numpad2: 0x50, Numpad3: 0x51, Numpad0: 0x52, NumpadDecimal: 0x53, IntlBackslash: 0x56, F11: 0x57,
    F12: 0x58, NumpadEnter: 0x11C, ControlRight: 0x11D, NumpadDivide: 0x135, AltRight: 0x138,
    Home: 0x147, ArrowUp: 0x148, PageUp: 0x149, ArrowLeft: 0x14B, ArrowRight: 0x14D, End: 0x14F,
    ArrowDown: 0x150, PageDown: 0x151, Insert: 0x152, Delete: 0x153,
  };
  // Keys whose browser actions (help, scrolling, leaving fullscreen, focus
  // moves) would fight the program's use of them.
  const Owned = new Set(['Escape', 'F1', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Space', 'Tab',
    'KeyW', 'KeyI', 'PageUp', 'PageDown', 'Home', 'End']);

  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const stage = $('stage');
  const params = new URLSearchParams(location.search);
  const program = Programs.includes(params.get('program')) ? params.get('program') : 'flyover200';
  const env = {};
  for (const name of Settings) {
    if (params.has(name)) env[name] = params.get(name);
  }
  const args = (params.get('args') || '').split(' ').filter((a) => a.length > 0);
  // The spelling rule of every host setting that is not a file name, as the
  // program reads them: any case, spaces and tabs around the value ignored.
  const spells = (value, keyword) => typeof value === 'string' && value.replace(/^[ \t]+|[ \t]+$/g, '')
    .replace(/[A-Z]/g, (c) => c.toLowerCase()) === keyword;
  let running = false;
  let ended = false;

  // What the page takes: a script of up to 64 KiB (web/serve.mjs accepts the
  // URL of the longest one, each byte URL-encoded), and a command line as
  // long as the DOS one the program was written for. A longer command line
  // also overflowed the module's stack, where the runtime lays out argv.
  const MaxScriptBytes = 65536;
  const MaxCommandLine = 127;
  // Exit codes the page gives: a bad setting as the program does, and for a
  // module that cannot be loaded or stops on a trap or abort.
  const BadSetting = 78;
  const NotLoaded = 127;
  const Crashed = 134;

  document.title = 'Skarvale — ' + program;
  $('choose-' + program).classList.add('current');

  // Watching the path or flying yourself: each choice keeps the rest of the
  // URL, and the legend shows the keys of the mode chosen. A bad value is
  // left to the program, which reports it; the page then shows no mode as
  // chosen and no legend.
  let flight = '';
  if (env.FLYOVER_FLIGHT === undefined || spells(env.FLYOVER_FLIGHT, 'path')) flight = 'path';
  else if (spells(env.FLYOVER_FLIGHT, 'free')) flight = 'free';
  if (flight) $('choose-' + flight).classList.add('current');
  $('legend-path').hidden = flight !== 'path';
  $('legend-free').hidden = flight !== 'free';
  function linkWith(name, value) {
    const p = new URLSearchParams(location.search);
    p.set(name, value);
    return '?' + p.toString();
  }
  for (const p of Programs) $('choose-' + p).href = linkWith('program', p);
  for (const f of ['path', 'free']) $('choose-' + f).href = linkWith('FLYOVER_FLIGHT', f);

  function status(text) { $('status').textContent = text; }

  function appendTo(id, line) {
    const pre = $(id);
    pre.textContent += line + '\n';
  }

  function showError(text) {
    const box = $('error');
    box.hidden = false;
    box.textContent += text + '\n';
  }

  // ---- Screen ------------------------------------------------------------

  // Whole-factor nearest-neighbour enlargement into `sharp`, then a linear
  // reduction to the 4:3 rectangle: square-edged pixels at any size, no
  // uneven rows, the same as the native window.
  const frameCanvas = document.createElement('canvas');
  const sharp = document.createElement('canvas');
  let lastSerial = -1;
  let frameW = 0;
  let frameH = 0;

  function layout() {
    const w = stage.clientWidth;
    const h = stage.clientHeight;
    const cw = Math.min(w, Math.floor(h * 4 / 3));
    const ch = Math.floor(cw * 3 / 4);
    canvas.style.width = cw + 'px';
    canvas.style.height = ch + 'px';
    canvas.style.left = Math.floor((w - cw) / 2) + 'px';
    canvas.style.top = Math.floor((h - ch) / 2) + 'px';
    const dpr = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(cw * dpr));
    canvas.height = Math.max(1, Math.round(ch * dpr));
    paint();
  }

  function paint() {
    if (frameW === 0) return;
    const kx = Math.max(1, Math.ceil(canvas.width / frameW));
    const ky = Math.max(1, Math.ceil(canvas.height / frameH));
    if (sharp.width !== frameW * kx || sharp.height !== frameH * ky) {
      sharp.width = frameW * kx;
      sharp.height = frameH * ky;
    }
    const s = sharp.getContext('2d');
    s.imageSmoothingEnabled = false;
    s.drawImage(frameCanvas, 0, 0, sharp.width, sharp.height);
    const c = canvas.getContext('2d');
    c.imageSmoothingEnabled = true;
    c.imageSmoothingQuality = 'high';
    c.drawImage(sharp, 0, 0, canvas.width, canvas.height);
  }

  // The module's latest-frame record: width, height, serial, RGBA, indices, DAC.
  function latestFrame() {
    const p = Module._WebLatestFrame() >> 2;
    const h = Module.HEAP32;
    return { width: h[p], height: h[p + 1], serial: h[p + 2], rgba: h[p + 3] >>> 0,
             pixels: h[p + 4] >>> 0, dac: h[p + 5] >>> 0 };
  }

  function onAnimationFrame() {
    requestAnimationFrame(onAnimationFrame);
    if (!running) return;
    const f = latestFrame();
    if (f.serial === lastSerial || f.width === 0) return;
    lastSerial = f.serial;
    if (frameCanvas.width !== f.width || frameCanvas.height !== f.height) {
      frameCanvas.width = f.width;
      frameCanvas.height = f.height;
    }
    frameW = f.width;
    frameH = f.height;
    const image = new ImageData(new Uint8ClampedArray(Module.HEAPU8.buffer, f.rgba, f.width * f.height * 4).slice(),
                                f.width, f.height);
    frameCanvas.getContext('2d').putImageData(image, 0, 0);
    if (window.skarvaleFirstLandscapeMs === undefined && f.width === 320 && landscapeShown(f)) {
      window.skarvaleFirstLandscapeMs = performance.now();  // read by the benchmark
    }
    paint();
  }

  // A planar frame whose middle row holds several colours: the landscape is
  // up (the fades before it are one colour per row).
  function landscapeShown(f) {
    const row = Module.HEAPU8.subarray(f.pixels + (f.height >> 1) * f.width, f.pixels + ((f.height >> 1) + 1) * f.width);
    return new Set(row).size > 8;
  }

  // ---- Screenshot: the same indexed PNG as the window's Ctrl+F5 ------------

  const crcTable = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  function crc32(bytes) {
    let c = 0xFFFFFFFF;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  }
  function chunk(type, data) {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
  }
  function gcd(a, b) { return b ? gcd(b, a % b) : a; }

  async function indexedPng(width, height, pixels, dac) {
    const ihdr = new Uint8Array(13);
    const hv = new DataView(ihdr.buffer);
    hv.setUint32(0, width);
    hv.setUint32(4, height);
    ihdr.set([8, 3, 0, 0, 0], 8);  // 8-bit palette indices, no interlace
    const plte = dac.map((v) => (v << 2) | (v >> 4));
    // Pixels per unit for the 4:3 picture: 3 * width by 4 * height, reduced.
    const px = 3 * width;
    const py = 4 * height;
    const g = gcd(px, py);
    const phys = new Uint8Array(9);
    const pv = new DataView(phys.buffer);
    pv.setUint32(0, px / g);
    pv.setUint32(4, py / g);
    const raw = new Uint8Array((width + 1) * height);
    for (let y = 0; y < height; y++) raw.set(pixels.subarray(y * width, (y + 1) * width), y * (width + 1) + 1);
    const zlib = new Uint8Array(await new Response(new Blob([raw]).stream()
      .pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
    const signature = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);
    return new Blob([signature, chunk('IHDR', ihdr), chunk('PLTE', plte), chunk('pHYs', phys),
                     chunk('IDAT', zlib), chunk('IEND', new Uint8Array(0))], { type: 'image/png' });
  }

  // The current frame as PNG bytes, with the indices and DAC it was made of.
  async function snapshotPng() {
    const f = latestFrame();
    if (f.width === 0) return null;
    const pixels = Module.HEAPU8.slice(f.pixels, f.pixels + f.width * f.height);
    const dac = Module.HEAPU8.slice(f.dac, f.dac + 768);
    const blob = await indexedPng(f.width, f.height, pixels, dac);
    return { blob, width: f.width, height: f.height, pixels, dac };
  }

  let shots = 0;
  async function screenshot() {
    if (!Module._WebLatestFrame) return;
    const shot = await snapshotPng();
    if (!shot) return;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(shot.blob);
    link.download = program + '-' + String(++shots).padStart(4, '0') + '.png';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    status('Screenshot saved as ' + link.download);
  }
  // For the tests: the screenshot's bytes and what it was made of.
  window.skarvaleScreenshot = async () => {
    const shot = await snapshotPng();
    return { bytes: Array.from(new Uint8Array(await shot.blob.arrayBuffer())), w: shot.width, h: shot.height,
             pixels: Array.from(shot.pixels), dac: Array.from(shot.dac) };
  };

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else stage.requestFullscreen().catch(() => {});
    canvas.focus();
  }

  // ---- Input ---------------------------------------------------------------

  function onKey(event, down) {
    if (!running) return;
    if (down && event.altKey && (event.code === 'Enter' || event.code === 'NumpadEnter')) {
      event.preventDefault();
      if (!event.repeat) toggleFullscreen();
      return;
    }
    const code = Set1[event.code];
    if (code === undefined) return;
    if (Owned.has(event.code)) event.preventDefault();
    // The keyboard controller repeats held keys itself.
    if (event.repeat) return;
    Module._WebKey(code & 0xFF, code > 0xFF ? 1 : 0, down ? 1 : 0);
  }

  function locked() { return document.pointerLockElement === canvas; }

  function installInput() {
    window.addEventListener('keydown', (e) => onKey(e, true));
    window.addEventListener('keyup', (e) => onKey(e, false));
    window.addEventListener('blur', () => { if (running) Module._WebReleaseKeys(); });
    // Only a free flight steers by mouse; path playback replaces what it moves.
    canvas.addEventListener('click', () => {
      canvas.focus();
      const mouse = !spells(env.FLYOVER_MOUSE, 'absent');
      if (running && flight === 'free' && mouse && !locked() && canvas.requestPointerLock) {
        canvas.requestPointerLock();
      }
    });
    document.addEventListener('mousemove', (e) => {
      if (running && locked()) Module._WebMouseMotion(e.movementX | 0, e.movementY | 0);
    });
    const buttons = (e) => { if (running && locked()) Module._WebMouseButtons(e.buttons & 7); };
    document.addEventListener('mousedown', buttons);
    document.addEventListener('mouseup', buttons);
    canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  }

  // ---- The end -------------------------------------------------------------

  function finished(code) {
    if (ended) return;
    ended = true;
    running = false;
    if (locked()) document.exitPointerLock();
    document.body.dataset.exitCode = String(code);
    const text = code === 0 ? 'The flight has ended.' : 'The program ended with exit code ' + code + '.';
    status(text);
    $('overlay-text').textContent = text;
    $('overlay').hidden = false;
  }

  // The program stopped without its own exit: a trap, an abort, an error in
  // the runtime. Shown, and the page ends as a program that crashed.
  function crashed(reason) {
    if (ended) return;
    const text = reason && reason.message ? reason.name + ': ' + reason.message : String(reason);
    showError('The program stopped: ' + text);
    finished(Crashed);
  }

  // Why the URL cannot be run as given, or ''.
  function refusal() {
    const script = env.FLYOVER_INPUT;
    if (script !== undefined) {
      const bytes = new TextEncoder().encode(script).length;
      if (bytes > MaxScriptBytes) {
        return 'flyover: bad host setting FLYOVER_INPUT: a script of ' + bytes + ' bytes; the page takes at most ' +
               MaxScriptBytes;
      }
    }
    const commandLine = args.join(' ');
    if (commandLine.length > MaxCommandLine) {
      return 'flyover: bad args: a command line of ' + commandLine.length + ' characters (' + args.length +
             ' words); it takes at most ' + MaxCommandLine + ', as on DOS';
    }
    return '';
  }

  // ---- Start ---------------------------------------------------------------

  if (typeof WebAssembly !== 'object') {
    status('');
    showError('This browser cannot run WebAssembly, which Skarvale needs in a browser. ' +
              'A current Firefox, Chromium, Safari or Edge can.');
    return;
  }

  $('screenshot').addEventListener('click', screenshot);
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('again').addEventListener('click', () => location.reload());
  window.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', layout);
  installInput();
  layout();
  requestAnimationFrame(onAnimationFrame);

  const refused = refusal();
  if (refused) {
    showError(refused);
    finished(BadSetting);
    return;
  }

  // A trap on an access past the extended-memory space: raise the fault in
  // the program, which reports it and ends as natively. The trap reaches the
  // page through the runtime's quit when it happens in the program's first
  // run, and as a rejection when it happens in a resumed suspension.
  let faulted = false;
  function linearFault(reason) {
    if (faulted || !(reason instanceof WebAssembly.RuntimeError) || !/out of bounds/.test(reason.message)) {
      return false;
    }
    faulted = true;
    setTimeout(() => {
      try {
        Module._LinearFaultFromHost();
      } catch (e) {
        if (!(e && e.name === 'ExitStatus')) crashed(e);
      }
    }, 0);
    return true;
  }
  window.Module = {
    arguments: args,
    thisProgram: '/' + program,
    skarvaleEnv: env,
    print: (line) => { console.log(line); appendTo('console', line); },
    printErr: (line) => { console.warn(line); appendTo('console', line); showError(line); },
    skarvaleCaptureLine: (line) => appendTo('capture', line),
    onRuntimeInitialized: () => { running = true; status(program + ' is running'); canvas.focus(); },
    onExit: finished,
    onAbort: (what) => crashed('abort(' + what + ')'),
    quit: (code, reason) => {
      if (linearFault(reason)) return;
      if (!(reason && reason.name === 'ExitStatus')) crashed(reason);
      throw reason;
    },
  };
  // The program's end unwinds its suspended flow by a thrown ExitStatus, and
  // a trap ends it too; inside a resumed suspension both surface here, as a
  // rejection nothing else handles. Any other one is a crash there.
  window.addEventListener('unhandledrejection', (e) => {
    if ((e.reason && e.reason.name === 'ExitStatus') || linearFault(e.reason)) {
      e.preventDefault();
    } else if (!ended) {
      e.preventDefault();
      crashed(e.reason);
    }
  });
  // Errors thrown from the runtime's own callbacks (a failed download of
  // the data, say) reach no caller either.
  window.addEventListener('error', (e) => {
    if (ended || (e.error && e.error.name === 'ExitStatus')) return;
    crashed(e.error || e.message);
  });
  const script = document.createElement('script');
  script.src = program + '.js';
  script.onerror = () => {
    showError('Cannot load ' + script.src);
    finished(NotLoaded);
  };
  document.body.appendChild(script);
})();
