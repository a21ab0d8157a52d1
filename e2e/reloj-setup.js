// VELK_RELOJ sets the moment each browser-test file starts at (see ui/test-support/reloj.js): the
// tests' own clock moves here, and the harness moves the pages' and the host's by the same amount.
import { desfaseDelReloj, desplazarDate } from '../ui/test-support/reloj.js';

const desfase = desfaseDelReloj();
process.env.VELK_RELOJ_DESFASE_MS = String(desfase);
desplazarDate(globalThis, desfase);
