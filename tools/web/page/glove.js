// The page's life: the WebSocket to the server (again after it goes, every
// second), the state of the stream (live, stale after STALE_MS without a
// sample, ended, disconnected), the samples and messages it sends, and one
// frame drawn after each change. window.glove holds what the page shows, for a
// reader and for the tests.
'use strict';

(function () {
  const STALE_MS = 1000;
  const RETRY_MS = 1000;
  const KEEP_MESSAGES = 200;
  const KEEP_LATENCIES = 5000;
  const NO_KEY = 0xff;  // the keypad byte with no key down
  const FINGERS = ['thumb', 'index', 'middle', 'ring'];

  const glove = {
    state: 'connecting',  // connecting, waiting, live, stale, ended, disconnected
    run: null,
    source: '',
    sample: null,         // the latest: {seq, t, values, bends, keys}
    received: null,       // {seq, frame}: the frame count when it came
    shown: null,          // {seq, frame, pose}: the last sample a frame drew
    frame: 0,             // animation frames so far
    ended: false,
    skippedSamples: 0,
    skippedMessages: 0,
    messages: [],
    messageCount: 0,
    first: null,
    keyLit: null,         // the keypad cell lit: a code, or null
    latencies: [],        // {seq, ms}: from a line's read to the frame that drew it
    connects: 0,
  };
  window.glove = glove;

  const $ = (id) => document.getElementById(id);
  const hand = new window.GloveHand($('hand'));
  const chart = new window.GloveChart($('chart'));
  glove.pose = () => hand.current();
  glove.chartPoints = () => chart.points.length;

  let socket = null;
  let lastArrival = 0;
  let dirty = true;

  const bends = FINGERS.map((name) => {
    const row = document.createElement('div');
    row.className = 'bend';
    row.innerHTML = '<span class="name"></span><span class="bar"><span class="fill"></span></span>' +
                    '<span class="value"></span>';
    row.querySelector('.name').textContent = name;
    $('bends').appendChild(row);
    return { fill: row.querySelector('.fill'), value: row.querySelector('.value') };
  });
  const keyCells = new Map();
  for (let code = 0; code <= 0x10; ++code) {
    const cell = document.createElement('span');
    cell.className = code < 0x10 ? 'key' : 'key other';
    cell.textContent = code < 0x10 ? code.toString(16).toUpperCase().padStart(2, '0') : 'other';
    cell.dataset.code = code < 0x10 ? String(code) : 'other';
    $('keypad').appendChild(cell);
    keyCells.set(code, cell);
  }

  const hex = (byte) => '0x' + byte.toString(16).toUpperCase().padStart(2, '0');

  function showMessages() {
    const hidden = glove.messageCount - glove.messages.length;
    let lines = glove.messages;
    if (hidden > 0 && glove.first !== null && glove.messages[0] !== glove.first)
      lines = [glove.first, `  ... ${hidden} lines not shown`].concat(glove.messages);
    const box = $('messages');
    box.textContent = lines.join('\n');
    box.scrollTop = box.scrollHeight;
  }

  function addMessage(n, text) {
    if (n > glove.messageCount + 1) glove.skippedMessages += n - glove.messageCount - 1;
    glove.messageCount = n;
    if (glove.first === null) glove.first = text;
    glove.messages.push(text);
    if (glove.messages.length > KEEP_MESSAGES) glove.messages.shift();
    showMessages();
  }

  function addSample(s) {
    if (glove.sample !== null && s.seq > glove.sample.seq + 1)
      glove.skippedSamples += s.seq - glove.sample.seq - 1;
    glove.sample = s;
    glove.received = { seq: s.seq, frame: glove.frame };
    lastArrival = performance.now();
    chart.add(lastArrival, s.values);
    dirty = true;
  }

  function hello(h) {
    if (h.run !== glove.run) {
      // A new run (the server was started again): nothing of the old one stays.
      chart.clear();
      glove.sample = null;
      glove.shown = null;
      glove.skippedSamples = 0;
      glove.skippedMessages = 0;
    }
    glove.run = h.run;
    glove.source = h.source;
    glove.ended = h.state === 'ended';
    glove.messages = h.messages.slice(-KEEP_MESSAGES);
    glove.messageCount = h.messageCount;
    glove.first = h.first;
    showMessages();
    $('source').textContent = h.source;
    if (h.sample !== null) addSample(Object.assign({ old: true }, h.sample));
    dirty = true;
  }

  function take(frame) {
    if (frame.type === 'sample') addSample(frame);
    else if (frame.type === 'message') addMessage(frame.n, frame.text);
    else if (frame.type === 'end') { glove.ended = true; dirty = true; }
    else if (frame.type === 'hello') hello(frame);
  }

  function connect() {
    glove.state = glove.state === 'connecting' ? 'connecting' : 'disconnected';
    socket = new WebSocket(`ws://${location.host}/stream`);
    socket.onopen = () => { ++glove.connects; };
    socket.onmessage = (event) => {
      const data = JSON.parse(event.data);
      for (const frame of Array.isArray(data) ? data : [data]) take(frame);
    };
    socket.onclose = () => {
      socket = null;
      glove.state = 'disconnected';
      setTimeout(connect, RETRY_MS);
    };
  }

  function streamState(now) {
    if (socket === null || socket.readyState !== WebSocket.OPEN)
      return glove.connects === 0 ? 'connecting' : 'disconnected';
    if (glove.ended) return 'ended';
    if (glove.sample === null) return 'waiting';
    return now - lastArrival >= STALE_MS ? 'stale' : 'live';
  }

  function showSample(s) {
    const [fingers, rotation, x, y, z, keys] = s.values;
    $('x').textContent = x;
    $('y').textContent = y;
    $('z').textContent = z;
    $('rotation').textContent = rotation;
    $('fingers').textContent = `${hex(fingers & 0xff)} ${fingers}`;
    s.bends.forEach((b, i) => {
      bends[i].fill.style.width = `${(b / 3) * 100}%`;
      bends[i].value.textContent = b;
    });
    const lit = s.keys === NO_KEY ? null : s.keys;
    if (lit !== glove.keyLit) {
      for (const cell of keyCells.values()) cell.classList.remove('lit');
      if (lit !== null) keyCells.get(Math.min(lit, 0x10)).classList.add('lit');
      keyCells.get(0x10).textContent = lit !== null && lit >= 0x10 ? hex(lit) : 'other';
      glove.keyLit = lit;
    }
    $('keys').textContent = `keys ${hex(s.keys)} ${keys}` + (lit === null ? ' (no key)' : '');
  }

  let lastChart = 0;
  function frame(time) {
    requestAnimationFrame(frame);
    ++glove.frame;
    const now = performance.now();
    const state = streamState(now);
    if (state !== glove.state || document.body.dataset.state !== state) {
      glove.state = state;
      document.body.dataset.state = state;
      $('state').textContent = state;
    }
    $('since').textContent = glove.sample === null ? '' :
      `${glove.sample.seq} samples, last ${((now - lastArrival) / 1000).toFixed(1)} s ago`;
    const skipped = glove.skippedSamples + glove.skippedMessages;
    $('skipped').textContent = skipped === 0 ? '' :
      `skipped ${glove.skippedSamples} samples, ${glove.skippedMessages} lines (too slow a reader)`;
    if (dirty && glove.sample !== null) {
      const s = glove.sample;
      hand.pose(s.values, s.bends);
      showSample(s);
      hand.render();
      glove.shown = { seq: s.seq, frame: glove.frame };
      if (!s.old) {
        glove.latencies.push({ seq: s.seq, ms: performance.timeOrigin + performance.now() - s.t });
        if (glove.latencies.length > KEEP_LATENCIES) glove.latencies.shift();
      }
    } else if (dirty) {
      hand.render();
    }
    if (dirty || now - lastChart > 100) {
      chart.draw(now);
      lastChart = now;
    }
    dirty = false;
  }

  window.addEventListener('resize', () => { dirty = true; });
  connect();
  requestAnimationFrame(frame);
})();
