// The demo page of qvd300-serve: everything a page needs to capture a finger
// through the local service, in plain JavaScript.
'use strict';

const $ = (id) => document.getElementById(id);
let captured = null; // the last answer of POST /v1/capture

// Calls the API; a failure becomes an Error that reads like the service's advice.
async function api(path, body) {
  const init = body === undefined ? {} : {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  };
  const res = await fetch(path, init);
  const data = await res.json();
  if (!res.ok) {
    const e = data.error;
    throw new Error(e.message + (e.name ? ` (${e.name})` : '') + (e.advice ? `: ${e.advice}` : ''));
  }
  return data;
}

async function showStatus() {
  try {
    const s = await api('/v1/status');
    const sensor = s.sensor.present
      ? `${s.sensor.make} ${s.sensor.model}, serial ${s.sensor.serial}, ${s.sensor.width} x ${s.sensor.height}`
      : `no sensor (${s.sensor.error.name})`;
    $('status').textContent = `Library ${s.version}: ${sensor}.`;
    $('gallery').hidden = !s.gallery;
    if (s.gallery) showGallery();
  } catch (e) {
    $('status').textContent = `The service does not answer: ${e.message}`;
  }
}

// The live preview: the service pushes each frame of a capture as a PNG with its quality.
function watchPreview() {
  const ws = new WebSocket(`ws://${location.host}/v1/preview`);
  let frames = 0;
  let first = 0;
  ws.onmessage = (event) => {
    const m = JSON.parse(event.data);
    if (m.type === 'start') {
      frames = 0;
    } else if (m.type === 'frame') {
      if (frames === 0) first = performance.now();
      frames += 1;
      const img = $('preview');
      img.src = `data:image/png;base64,${m.png}`;
      img.dataset.frames = Number(img.dataset.frames) + 1;
      const seconds = (performance.now() - first) / 1000;
      const rate = frames >= 5 ? `, ${((frames - 1) / seconds).toFixed(0)} frames/s` : '';
      $('preview-info').textContent = `Frame ${m.frame}: quality ${m.quality}, class ${m.class}${rate}`;
    }
  };
  ws.onclose = () => setTimeout(watchPreview, 1000);
}

function drawCapture(c) {
  const img = new Image();
  img.onload = () => {
    const canvas = $('result');
    canvas.width = c.width;
    canvas.height = c.height;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    g.lineWidth = 1.5;
    for (const m of c.minutiae) {
      // The angle runs counter-clockwise from the x axis, with y pointing up.
      const a = (m.angle * Math.PI) / 180;
      g.strokeStyle = m.type === 'bifurcation' ? '#06c' : '#d00';
      g.beginPath();
      g.arc(m.x, m.y, 4, 0, 2 * Math.PI);
      g.moveTo(m.x, m.y);
      g.lineTo(m.x + 12 * Math.cos(a), m.y - 12 * Math.sin(a));
      g.stroke();
    }
    canvas.dataset.minutiae = c.minutiae.length;
  };
  img.src = `data:image/png;base64,${c.image}`;
  $('result-info').textContent = `Quality ${c.quality}, class ${c.class}, ${c.minutiae_count} minutiae `
    + `(red: endings, blue: bifurcations), after ${c.frames} frames in ${c.seconds.toFixed(1)} s.`;
}

function download(name, base64, type) {
  const bytes = Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0));
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  a.textContent = `${name} (${bytes.length} bytes)`;
  const li = document.createElement('li');
  li.append(a);
  return li;
}

function listRecords(c) {
  const files = [['finger.png', c.image, 'image/png']];
  const names = { iso: 'finger.iso', ansi: 'finger.ansi', wsq: 'finger.wsq', fir: 'finger.fir', bmp: 'finger.bmp' };
  for (const [record, data] of Object.entries(c.records)) files.push([names[record], data, 'application/octet-stream']);
  $('records').replaceChildren(...files.map(([name, data, type]) => download(name, data, type)));
  for (const [record, e] of Object.entries(c.record_errors || {})) {
    const li = document.createElement('li');
    li.textContent = `${record}: ${e.name}, ${e.advice || ''}`;
    $('records').append(li);
  }
}

$('capture-form').onsubmit = async (event) => {
  event.preventDefault();
  $('capture').disabled = true;
  $('message').textContent = '';
  try {
    captured = await api('/v1/capture', {
      timeout_ms: Math.round(Number($('timeout').value) * 1000),
      min_quality: Number($('min-quality').value),
      records: ['iso', 'ansi', 'wsq', 'fir', 'bmp'],
      bitrate: Number($('bitrate').value),
    });
    drawCapture(captured);
    listRecords(captured);
    $('enrol').disabled = false;
    $('identify').disabled = false;
  } catch (e) {
    $('message').textContent = e.message;
  } finally {
    $('capture').disabled = false;
  }
};

async function showGallery() {
  const g = await api('/v1/gallery');
  $('gallery-info').textContent = `Enrolled: ${g.subjects} subjects, ${g.templates} templates.`;
}

$('enrol-form').onsubmit = async (event) => {
  event.preventDefault();
  try {
    const r = await api('/v1/enrol', { id: $('subject').value, finger: Number($('finger').value), template: captured.records.iso });
    $('identify-result').textContent = `Enrolled ${r.id}, finger ${r.finger}.`;
    showGallery();
  } catch (e) {
    $('identify-result').textContent = e.message;
  }
};

$('identify').onclick = async () => {
  try {
    const r = await api('/v1/identify', { template: captured.records.iso });
    $('identify-result').textContent = r.candidates.length === 0
      ? 'Nobody in the gallery matches.'
      : r.candidates.map((c) => `${c.id} (finger ${c.finger}, score ${c.score})`).join(', ');
  } catch (e) {
    $('identify-result').textContent = e.message;
  }
};

showStatus();
watchPreview();
