// A stand-in for the host's command bridge, for the document's unit tests: a store map and a
// backup folder in memory, every call recorded, and switches to refuse commands.

export function puenteFalso({ store = {}, archivos = {}, rechaza = () => false } = {}) {
  const mapa = new Map(Object.entries(store));
  const carpeta = new Map(Object.entries(archivos));
  const llamadas = [];
  let enVuelo = 0;
  let maxEnVuelo = 0;

  async function invoke(command, args = {}) {
    llamadas.push({ command, args });
    enVuelo++;
    maxEnVuelo = Math.max(maxEnVuelo, enVuelo);
    try {
      // A few turns of the microtask queue, like a round trip to the host.
      for (let i = 0; i < 3; i++) await Promise.resolve();
      if (rechaza(command, args)) throw new Error(`rechazado: ${command}`);
      switch (command) {
        case 'store_load': return Object.fromEntries(mapa);
        case 'store_set': mapa.set(args.key, args.value); return null;
        case 'store_remove': mapa.delete(args.key); return null;
        case 'backup_write': carpeta.set(args.name, args.contents); return null;
        case 'backup_read':
          if (!carpeta.has(args.name)) throw new Error('No such file or directory');
          return carpeta.get(args.name);
        case 'backup_list': return [...carpeta.keys()].sort();
        case 'backup_delete': carpeta.delete(args.name); return null;
        default: throw new Error(`unknown command ${command}`);
      }
    } finally {
      enVuelo--;
    }
  }

  return {
    invoke,
    mapa,
    carpeta,
    llamadas,
    /** The calls of one command, in order. */
    de: (command) => llamadas.filter((l) => l.command === command).map((l) => l.args),
    get maxEnVuelo() { return maxEnVuelo; },
  };
}
