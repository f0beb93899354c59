// The strip chart: the sample line's six numbers over the last SPAN_MS, one
// lane each, -128 at a lane's foot and 127 at its head, newest at the right.
'use strict';

window.GloveChart = (function () {
  const SPAN_MS = 10000;
  const GAP_MS = 10;  // closer samples share a point (the newest), 1000 a lane at most
  const NAMES = ['fingers', 'rotation', 'X', 'Y', 'Z', 'keys'];
  const COLOURS = ['#f0b429', '#e86f51', '#5fb3f9', '#7bd88f', '#c792ea', '#9aa5b1'];

  function Chart(canvas) {
    this.canvas = canvas;
    this.points = [];  // {at: performance.now() of its arrival, values}
  }

  Chart.prototype.add = function (at, values) {
    const last = this.points[this.points.length - 1];
    if (last !== undefined && at - last.at < GAP_MS) {
      last.values = values;
      return;
    }
    this.points.push({ at, values });
    while (this.points.length > 0 && this.points[0].at < at - SPAN_MS) this.points.shift();
  };

  Chart.prototype.clear = function () { this.points = []; };

  Chart.prototype.draw = function (now) {
    const c = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(c.clientWidth * ratio));
    const h = Math.max(1, Math.round(c.clientHeight * ratio));
    if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
    const g = c.getContext('2d');
    g.clearRect(0, 0, w, h);
    const lane = h / NAMES.length;
    const left = 70 * ratio;
    g.font = `${11 * ratio}px sans-serif`;
    g.textBaseline = 'middle';
    NAMES.forEach((name, i) => {
      g.fillStyle = '#7d8290';
      g.fillText(name, 6 * ratio, lane * (i + 0.5));
      g.strokeStyle = '#262a33';
      g.beginPath();
      g.moveTo(left, lane * (i + 1));
      g.lineTo(w, lane * (i + 1));
      g.stroke();
    });
    const xOf = (at) => left + ((at - (now - SPAN_MS)) / SPAN_MS) * (w - left);
    NAMES.forEach((name, i) => {
      g.strokeStyle = COLOURS[i];
      g.lineWidth = 1.5 * ratio;
      g.beginPath();
      this.points.forEach((p, k) => {
        const y = lane * (i + 1) - ((p.values[i] + 128) / 255) * (lane - 4 * ratio) - 2 * ratio;
        if (k === 0) g.moveTo(xOf(p.at), y); else g.lineTo(xOf(p.at), y);
      });
      g.stroke();
    });
  };

  return Chart;
})();
