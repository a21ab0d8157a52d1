// Receipts: placeholders until the receipt layouts are built.
export function ReciboVenta() { return <div>Recibo de compra</div>; }
export function ReciboCierre() { return <div>Cierre del día (Z)</div>; }
export function ReciboBalance() { return <div>Balance</div>; }
