// Writes ML-KEM-768 answers for fixed seeds, one "name = hex" line per field.
// Run once, from a directory where @noble/post-quantum is installed:
//   node gen_mlkem_vectors.mjs > tests/native/data/mlkem768_vectors.txt
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { createHash } from 'node:crypto';

const hex = (b) => Buffer.from(b).toString('hex');
const seedBytes = (label, i, n) => {
  const out = Buffer.alloc(n);
  let off = 0;
  for (let ctr = 0; off < n; ctr++) {
    const h = createHash('sha256').update(`marlune-mlkem-vector ${label} ${i} ${ctr}`).digest();
    off += h.copy(out, off);
  }
  return new Uint8Array(out);
};

const lines = ['# ML-KEM-768 (FIPS 203) answers for fixed seeds.',
               '# seed = d || z (64 bytes), m = encapsulation randomness (32 bytes).',
               '# ct_bad = ct with byte 0 XOR 0x01; ss_bad = its implicit-rejection secret.'];
const COUNT = 4;
for (let i = 0; i < COUNT; i++) {
  const seed = seedBytes('seed', i, 64);
  const m = seedBytes('m', i, 32);
  const { publicKey, secretKey } = ml_kem768.keygen(seed);
  const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, m);
  const back = ml_kem768.decapsulate(cipherText, secretKey);
  if (hex(back) !== hex(sharedSecret)) throw new Error('round trip failed');
  const bad = Uint8Array.from(cipherText);
  bad[0] ^= 0x01;
  const ssBad = ml_kem768.decapsulate(bad, secretKey);
  lines.push('', `count = ${i}`, `seed = ${hex(seed)}`, `m = ${hex(m)}`, `ek = ${hex(publicKey)}`,
             `dk = ${hex(secretKey)}`, `ct = ${hex(cipherText)}`, `ss = ${hex(sharedSecret)}`,
             `ct_bad = ${hex(bad)}`, `ss_bad = ${hex(ssBad)}`);
}
process.stdout.write(lines.join('\n') + '\n');
