// Part of a screen that lies below the window when the screen opens: drawn once the page is idle
// after the first frame, so the frame that shows the top of the screen does not wait for it.
import { useEffect, useState } from 'react';
import { cuandoOcioso } from './ocio.js';

/** Draws `children` after the first frame; until then an empty block `alto` px high keeps their place. */
export function Despues({ alto = 0, children }) {
  const [listo, setListo] = useState(false);
  useEffect(() => (listo ? undefined : cuandoOcioso(() => setListo(true))), [listo]);
  return listo ? children : <div style={{ minHeight: alto }} />;
}
