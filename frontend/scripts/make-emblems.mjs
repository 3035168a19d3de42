#!/usr/bin/env node
// Draws the minibar's two emblems (a microphone) into static/ as 247x247 PNGs with a transparent
// background: gold for idle, red while recording. Run it again after changing the drawing; the
// output is the same byte for byte on every machine.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const SIZE = 247;
const SAMPLES = 4; // per axis, for smooth edges
const CX = SIZE / 2;

const EMBLEMS = [
	{ file: 'zonvo-idle.png', rgb: [0xbb, 0x95, 0x4d] },
	{ file: 'zonvo-recording.png', rgb: [0xc6, 0x0d, 0x0d] }
];

function segmentDistance(px, py, ax, ay, bx, by) {
	const dx = bx - ax;
	const dy = by - ay;
	const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
	return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function inside(x, y) {
	// capsule
	if (segmentDistance(x, y, CX, 74, CX, 110) < 32) return true;
	// holder: the lower half of a ring around the capsule
	if (y >= 112 && Math.abs(Math.hypot(x - CX, y - 112) - 56) < 7) return true;
	// stem and base
	if (segmentDistance(x, y, CX, 168, CX, 196) < 7) return true;
	if (segmentDistance(x, y, CX - 36, 200, CX + 36, 200) < 8) return true;
	return false;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
	let c = n;
	for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
	return c >>> 0;
});

function crc32(bytes) {
	let c = 0xffffffff;
	for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
	return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
	const length = Buffer.alloc(4);
	length.writeUInt32BE(data.length);
	const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
	const crc = Buffer.alloc(4);
	crc.writeUInt32BE(crc32(body));
	return Buffer.concat([length, body, crc]);
}

function png([r, g, b]) {
	const rows = Buffer.alloc(SIZE * (1 + SIZE * 4));
	for (let y = 0; y < SIZE; y++) {
		const row = y * (1 + SIZE * 4);
		rows[row] = 0; // no filter
		for (let x = 0; x < SIZE; x++) {
			let hits = 0;
			for (let sy = 0; sy < SAMPLES; sy++)
				for (let sx = 0; sx < SAMPLES; sx++)
					if (inside(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)) hits += 1;
			const at = row + 1 + x * 4;
			const alpha = Math.round((hits * 255) / (SAMPLES * SAMPLES));
			if (alpha > 0) rows.set([r, g, b, alpha], at);
		}
	}
	const header = Buffer.alloc(13);
	header.writeUInt32BE(SIZE, 0);
	header.writeUInt32BE(SIZE, 4);
	header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
	return Buffer.concat([
		Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
		chunk('IHDR', header),
		chunk('IDAT', deflateSync(rows, { level: 9 })),
		chunk('IEND', Buffer.alloc(0))
	]);
}

const staticDir = fileURLToPath(new URL('../static/', import.meta.url));
for (const { file, rgb } of EMBLEMS) writeFileSync(staticDir + file, png(rgb));
