// The Debian package as a store owner gets it: built with CPack, checked (contents, dependencies,
// menu entry), then installed with apt-get on a clean Debian 12 made here with debootstrap (the
// minimal variant, no recommended packages, downloaded packages kept under build/ for the next
// run) and started from its menu entry's Exec line, as a plain user, under Xvfb.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { NOMBRE_COPIA, ROOT } from './harness.js';
import { startXvfb, waitFor } from './window-driver.js';

const MIRROR = process.env.VELK_DEBIAN_MIRROR || 'http://deb.debian.org/debian';
const CACHE = join(ROOT, 'build', 'debian-cache');
const APP_ID = 'com.velk.raruzu';
const PAQUETE = 'velk-raruzu_1.0.0_amd64.deb';
const USUARIO = { nombre: 'tienda', uid: 4242 };
const MINUTO = 60000;

function motivoParaSaltar() {
  if (process.getuid && process.getuid() !== 0) return 'needs root (debootstrap, chroot, mounts)';
  for (const t of ['/usr/sbin/debootstrap', '/usr/bin/dpkg-deb', '/usr/bin/desktop-file-validate', '/usr/bin/cpack']) {
    if (!existsSync(t)) return `missing ${t} (bash scripts/setup.sh installs it)`;
  }
  return null;
}
const motivo = motivoParaSaltar();
if (motivo) console.warn(`install-debian: skipped, ${motivo}`);

/** Runs a command, failing with its output when it fails; answers its standard output. */
function correr(cmd, args, { timeout = 10 * MINUTO, cwd } = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout, cwd, maxBuffer: 64 * 1024 * 1024 });
  if (r.status !== 0) {
    throw new Error(`${cmd} ${args.join(' ')} failed (${r.status ?? r.signal}):\n${(r.stdout || '').slice(-3000)}\n${(r.stderr || '').slice(-3000)}`);
  }
  return r.stdout;
}

let deb;
let raiz;
const montados = [];
let xvfb;
let programa;

/** Runs a shell command inside the clean system, as root. */
const enRaiz = (script, opts) => correr('chroot', [raiz, '/bin/sh', '-c', script], opts);

describe.skipIf(motivo)('the Debian package', () => {
  beforeAll(() => {
    const salida = correr('bash', [join(ROOT, 'scripts', 'package.sh')]).trim().split('\n');
    deb = salida.at(-1);
  }, 15 * MINUTO);

  afterAll(async () => {
    if (programa && programa.exitCode === null) {
      try { process.kill(-programa.pid, 'SIGTERM'); } catch { /* already gone */ }
      await new Promise((r) => { programa.once('exit', r); setTimeout(r, 5000); });
      try { process.kill(-programa.pid, 'SIGKILL'); } catch { /* gone */ }
    }
    await xvfb?.stop();
    // Lazily, innermost first: the clean system must never keep a hold on the machine's /dev.
    for (const m of montados.reverse()) spawnSync('umount', ['-R', '-l', m]);
    if (raiz && montados.every((m) => !readFileSync('/proc/mounts', 'utf8').includes(` ${m} `))) {
      rmSync(raiz, { recursive: true, force: true });
    }
  }, 2 * MINUTO);

  it('is named for its version and machine, holds the program, its menu entry and its icons, and depends on runtime libraries only', () => {
    expect(basename(deb)).toBe(PAQUETE);
    const campo = (f) => correr('dpkg-deb', ['-f', deb, f]).trim();
    expect([campo('Package'), campo('Version'), campo('Architecture')]).toEqual(['velk-raruzu', '1.0.0', 'amd64']);
    const depende = campo('Depends').split(',').map((d) => d.trim().split(/[\s(]/)[0]);
    expect(depende).toContain('libwebkit2gtk-4.1-0');
    expect(depende).toContain('libgtk-3-0');
    for (const d of depende) {
      expect(d, `${d} is a runtime library`).toMatch(/^lib[a-z0-9.+-]+$/);
      expect(d).not.toMatch(/-dev$/);
    }

    const archivos = correr('dpkg-deb', ['-c', deb]).split('\n').map((l) => l.split(/\s+/).at(-1));
    expect(archivos).toContain('./usr/bin/velk-raruzu');
    expect(archivos).toContain(`./usr/share/applications/${APP_ID}.desktop`);
    for (const s of [16, 24, 32, 48, 64, 128, 256]) {
      expect(archivos).toContain(`./usr/share/icons/hicolor/${s}x${s}/apps/${APP_ID}.png`);
    }

    const dentro = mkdtempSync(join(tmpdir(), 'velk-deb-'));
    try {
      correr('dpkg-deb', ['-x', deb, dentro]);
      const entrada = join(dentro, 'usr', 'share', 'applications', `${APP_ID}.desktop`);
      const v = spawnSync('desktop-file-validate', [entrada], { encoding: 'utf8' });
      expect(v.status, v.stdout + v.stderr).toBe(0);
      expect((v.stdout + v.stderr).trim()).toBe('');
      const texto = readFileSync(entrada, 'utf8');
      expect(texto).toMatch(/^Name=VELK$/m);
      expect(texto).toMatch(/^Categories=(.*;)?Office;/m);
      expect(texto).toMatch(new RegExp(`^Icon=${APP_ID.replace(/\./g, '\\.')}$`, 'm'));
      const icono = execFileSync('identify', ['-format', '%wx%h', join(dentro, 'usr/share/icons/hicolor/48x48/apps', `${APP_ID}.png`)],
        { encoding: 'utf8' });
      expect(icono).toBe('48x48');
    } finally {
      rmSync(dentro, { recursive: true, force: true });
    }
  });

  it('installs with apt-get on a clean Debian 12 and starts from its menu entry, with no build tool there', async () => {
    raiz = mkdtempSync(join(tmpdir(), 'velk-debian12-'));
    chmodSync(raiz, 0o755);  // a system's root: its users must get in
    mkdirSync(join(CACHE, 'debootstrap'), { recursive: true });
    mkdirSync(join(CACHE, 'apt'), { recursive: true });
    correr('debootstrap', ['--variant=minbase', `--cache-dir=${join(CACHE, 'debootstrap')}`, 'bookworm', raiz, MIRROR]);

    const montar = (args, punto) => {
      correr('mount', [...args, punto]);
      montados.push(punto);
    };
    montar(['-t', 'proc', 'proc'], join(raiz, 'proc'));
    // Device nodes of its own view and a shared-memory folder of its own: a bind of the machine's
    // /dev would stack copies of its submounts on the machine's own /dev/shm and /dev/pts.
    montar(['-t', 'devtmpfs', 'devtmpfs'], join(raiz, 'dev'));
    mkdirSync(join(raiz, 'dev/shm'), { recursive: true });
    montar(['-t', 'tmpfs', '-o', 'mode=1777', 'tmpfs'], join(raiz, 'dev/shm'));
    montar(['--bind', join(CACHE, 'apt')], join(raiz, 'var/cache/apt/archives'));
    // The display's socket, for an X server that does not offer the abstract one.
    mkdirSync(join(raiz, 'tmp/.X11-unix'));
    montar(['--bind', '/tmp/.X11-unix'], join(raiz, 'tmp/.X11-unix'));

    copyFileSync(deb, join(raiz, 'tmp', PAQUETE));
    enRaiz('apt-get update -qq');
    enRaiz(`cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ./${PAQUETE}`);
    expect(enRaiz('dpkg-query -W -f=\'${Status}\' velk-raruzu')).toBe('install ok installed');
    // What the package brought is what runs the program: no compiler, build system or Node.
    expect(enRaiz('for t in cc gcc g++ c++ ld make cmake ninja pkg-config node npm; do command -v $t; done; true').trim()).toBe('');
    enRaiz(`useradd -m -u ${USUARIO.uid} -s /bin/sh ${USUARIO.nombre}`);

    // The menu entry's command, as a desktop runs it (field codes such as %U dropped).
    const entrada = readFileSync(join(raiz, 'usr/share/applications', `${APP_ID}.desktop`), 'utf8');
    const exec = entrada.match(/^Exec=(.*)$/m)[1].replace(/\s*%[fFuUdDnNickvm]/g, '').trim();
    expect(exec).toBe('velk-raruzu');

    xvfb = await startXvfb({ width: 1280, height: 800 });
    const casa = `/home/${USUARIO.nombre}`;
    programa = spawn('chroot', [`--userspec=${USUARIO.uid}:${USUARIO.uid}`, raiz, '/usr/bin/env', '-i', `HOME=${casa}`,
      `USER=${USUARIO.nombre}`, `LOGNAME=${USUARIO.nombre}`, 'PATH=/usr/local/bin:/usr/bin:/bin', 'LANG=C.UTF-8',
      `DISPLAY=${xvfb.display}`, '/bin/sh', '-c', `exec ${exec}`], { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    let dijo = '';
    programa.stdout.on('data', (b) => { dijo += b; });
    programa.stderr.on('data', (b) => { dijo += b; });
    const vivo = () => {
      if (programa.exitCode !== null) throw new Error(`the program ended (${programa.exitCode}):\n${dijo}`);
    };

    const ventana = () => {
      const arbol = execFileSync('xwininfo', ['-root', '-tree'], { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' });
      return arbol.split('\n').find((l) => l.includes('"VELK · Ropa & Calzado"') && l.includes('1280x800'));
    };
    await waitFor(() => { vivo(); return ventana(); }, 'the window', 60000).catch((e) => { throw new Error(`${e.message}\n${dijo}`); });
    // The document ran and kept the store: the data folder holds it and the first automatic copy.
    const datos = join(raiz, casa.slice(1), '.local/share', APP_ID);
    await waitFor(() => existsSync(join(datos, 'velk.sqlite')), 'the store', 30000);
    await waitFor(() => existsSync(join(datos, 'copias')) && readdirSync(join(datos, 'copias')).some((f) => NOMBRE_COPIA.test(f)),
      'the first automatic copy', 30000);
    expect(programa.exitCode).toBeNull();
    // For a person to look at: the program as it opened on the clean system.
    execFileSync('import', ['-window', 'root', join(ROOT, 'build', 'e2e-instalado.png')], { env: { ...process.env, DISPLAY: xvfb.display } });
  }, 20 * MINUTO);
});
