#!/usr/bin/env python3
"""The peer of the Excel parser: openpyxl in read-only mode, every sheet's rows as " | "-joined
texts. Prints the time of the reading alone, without the interpreter's start and imports.
Usage: peer_xlsx.py FILE.xlsx"""
import sys
import time

import openpyxl


def main():
    start = time.perf_counter()
    wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
    lines = 0
    for ws in wb.worksheets:
        for row in ws.iter_rows(values_only=True):
            " | ".join("" if v is None else str(v) for v in row)
            lines += 1
    wb.close()
    print(f"{(time.perf_counter() - start) * 1000:.1f} {lines}")


if __name__ == "__main__":
    main()
