// Calendar helpers built from our own Spanish and English tables, so every date text is the
// same on every platform whatever its locale data says.

export const DIAS_ES = ['domingo', 'lunes', 'martes', 'miércoles', 'jueves', 'viernes', 'sábado'];
export const MESES_ES = ['enero', 'febrero', 'marzo', 'abril', 'mayo', 'junio', 'julio', 'agosto',
  'septiembre', 'octubre', 'noviembre', 'diciembre'];
export const MESES_ES_ABR = ['ene', 'feb', 'mar', 'abr', 'may', 'jun', 'jul', 'ago', 'sep', 'oct', 'nov', 'dic'];
export const DIAS_EN = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
export const MESES_EN = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export const pad2 = (n) => String(n).padStart(2, '0');

/** Local midnight of the day that contains `now` (ms). */
export function inicioDia(now) {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** Local midnight of the day after the one that contains `now` (ms): where that day ends. */
export function finDia(now) {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
}

/** Local midnight of the first day of the month that contains `now` (ms). */
export function inicioMes(now) {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), 1).getTime();
}

/** Two-digit 24-hour clock, "09:07". */
export function horaMin(ts) {
  const d = new Date(ts);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** Two-digit day and abbreviated month, "05 mar". */
export function diaMesCorto(ts) {
  const d = new Date(ts);
  return `${pad2(d.getDate())} ${MESES_ES_ABR[d.getMonth()]}`;
}

/** Two-digit day and full month, "05 de marzo". */
export function diaMesLargo(ts) {
  const d = new Date(ts);
  return `${pad2(d.getDate())} de ${MESES_ES[d.getMonth()]}`;
}

/** Full month and year, "marzo de 2025". */
export function mesAnio(ts) {
  const d = new Date(ts);
  return `${MESES_ES[d.getMonth()]} de ${d.getFullYear()}`;
}

/** Day/month/year in figures without leading zeros, "5/3/2025". */
export function fechaCorta(ts) {
  const d = new Date(ts);
  return `${d.getDate()}/${d.getMonth() + 1}/${d.getFullYear()}`;
}
