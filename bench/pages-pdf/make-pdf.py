#!/usr/bin/python3
"""Writes the benchmark PDF: 500 A4 pages of English text (about 40 runs each, "the" on every
line) and page 250 with 2,000 short runs. Usage: make-pdf.py OUT.pdf"""
import sys

from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

WORDS = "the quick brown falcon jumps over the lazy dog near the river".split()


def main(out):
    c = canvas.Canvas(out, pagesize=A4, invariant=1)
    c.setTitle("Bench 500 pages")
    w, h = A4
    for n in range(1, 501):
        if n == 250:
            c.setFont("Helvetica", 5)
            for i in range(2000):
                row, col = divmod(i, 20)
                c.drawString(30 + col * 27, h - 30 - row * 7.5, "w%d" % i)
        else:
            c.setFont("Helvetica", 11)
            for line in range(40):
                words = [WORDS[(n + line + k) % len(WORDS)] for k in range(9)]
                c.drawString(60, h - 60 - line * 18, "%d.%d %s" % (n, line, " ".join(words)))
        c.drawCentredString(w / 2, 30, "- %d -" % n)
        c.showPage()
    c.save()


if __name__ == "__main__":
    main(sys.argv[1])
