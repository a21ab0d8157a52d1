# The floor of a sale made durable: one INSERT (the sale's row) and one UPDATE (the product's row)
# in one transaction, in a WAL database with synchronous=FULL, with the host's own SQLite (this
# module links the system's libsqlite3, the library the host is built against) on the disk the
# store is on. The row sizes are the real ones, read from the store: the newest sale and the
# largest product.
#
#   python3 bench/sqlite-floor.py STORE FOLDER
#
# Then each line "go" on stdin runs one transaction and prints its time in milliseconds.
import os
import sqlite3
import sys
import time

store, folder = sys.argv[1], sys.argv[2]
src = sqlite3.connect(f"file:{store}?mode=ro", uri=True)
sale = src.execute("SELECT text FROM records WHERE key = 'raruzu_ventas' ORDER BY pos LIMIT 1").fetchone()[0]
product = src.execute("SELECT text FROM records WHERE key = 'raruzu_productos' ORDER BY length(text) DESC LIMIT 1").fetchone()[0]
src.close()

path = os.path.join(folder, "floor.sqlite")
for side in ("", "-wal", "-shm"):
    if os.path.exists(path + side):
        os.remove(path + side)
db = sqlite3.connect(path, isolation_level=None)
db.execute("PRAGMA journal_mode=WAL")
db.execute("PRAGMA synchronous=FULL")
db.execute("CREATE TABLE records (key TEXT NOT NULL, pos INTEGER NOT NULL, hint REAL, text TEXT NOT NULL)")
db.execute("CREATE UNIQUE INDEX records_order ON records(key, pos)")
db.execute("CREATE INDEX records_hint ON records(key, hint)")
db.execute("INSERT INTO records VALUES ('raruzu_productos', 0, NULL, ?)", (product,))
print(f"rows {len(sale)} and {len(product)} bytes", flush=True)

pos = 0
for line in sys.stdin:
    pos -= 1
    t0 = time.perf_counter()
    db.execute("BEGIN IMMEDIATE")
    db.execute("INSERT INTO records VALUES ('raruzu_ventas', ?, ?, ?)", (pos, pos, sale))
    # A changed row, as a stock change is (one byte more or less each time).
    db.execute("UPDATE records SET text = ? WHERE key = 'raruzu_productos' AND pos = 0",
               (product if pos % 2 else product + " ",))
    db.execute("COMMIT")
    print(f"{(time.perf_counter() - t0) * 1000:.3f}", flush=True)
