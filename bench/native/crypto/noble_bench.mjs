// ML-KEM-768 operations per second under @noble/post-quantum, as JSON on stdout.
// Run from a directory where the package is installed (compare.py does this):
//   node noble_bench.mjs [seconds per operation]
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';

// Rates are per second of the process's CPU time, as the C++ benchmark counts them,
// so time the machine spends on other work does not count against either side.
const seconds = Number(process.argv[2] ?? 1);
const cpuSeconds = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1e6;
};
const rate = (fn) => {
  for (let i = 0; i < 100; i++) fn();  // warm-up, so the JIT has compiled the code
  let n = 0;
  const start = cpuSeconds();
  let elapsed = 0;
  do {
    fn();
    n++;
    elapsed = cpuSeconds() - start;
  } while (elapsed < seconds);
  return n / elapsed;
};

const { publicKey, secretKey } = ml_kem768.keygen();
const { cipherText } = ml_kem768.encapsulate(publicKey);
process.stdout.write(JSON.stringify({
  keygen: rate(() => ml_kem768.keygen()),
  encaps: rate(() => ml_kem768.encapsulate(publicKey)),
  decaps: rate(() => ml_kem768.decapsulate(cipherText, secretKey)),
}) + '\n');
