export function CopiasAuto() { return null; }
