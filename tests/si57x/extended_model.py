#!/usr/bin/env python3
"""Exact model of the oscillator arithmetic: every operation is done on
fractions and rounded to a 64-bit mantissa (nearest, ties to even), as the
x87 extended format does. Prints the texts tst_si57x expects for an entry,
so vectors that need all 64 bits can be checked independently of the C++.

    tests/si57x/extended_model.py E2C2E8BFA7D5 1.6512E-7 40300000 10000 5000 1000
"""
import sys
from decimal import Decimal, getcontext
from fractions import Fraction as F


def rnd(x, bits=64):
    if x == 0:
        return F(0)
    sign, x = (-1 if x < 0 else 1), abs(x)
    e = x.numerator.bit_length() - x.denominator.bit_length() - bits
    while x / F(2) ** e >= 2 ** bits:
        e += 1
    while x / F(2) ** e < 2 ** (bits - 1):
        e -= 1
    return sign * round_even(x / F(2) ** e) * F(2) ** e


def round_even(x):
    q, r = divmod(x.numerator, x.denominator)
    r = F(r, x.denominator)
    return q + 1 if r > F(1, 2) or (r == F(1, 2) and q % 2) else q


def decode(regs):
    code = (int(regs[0:3], 16) & 0x1FC) >> 2
    hs = [4, 5, 6, 7, 0, 9, 0, 11][int(regs[0], 16) // 2]
    n1 = code + 1 if code % 2 else code
    raw = ((int(regs[3], 16) & 3) << 32) | int(regs[4:12], 16)
    return hs, n1, F(raw, 2 ** 28)


def text15(x):
    """15 significant digits in the program's plain or exponent form."""
    getcontext().prec = 400
    d = Decimal(x.numerator) / Decimal(x.denominator)
    getcontext().prec = 15
    sign, digits, exp = (+d).normalize().as_tuple()
    digits = "".join(map(str, digits))
    e = len(digits) - 1 + exp  # exponent of the first digit
    s = "-" if sign else ""
    if -3 <= e + 1 <= 15:
        if e < 0:
            return s + "0." + "0" * (-e - 1) + digits
        whole, frac = digits[: e + 1].ljust(e + 1, "0"), digits[e + 1 :]
        return s + whole + ("." + frac if frac else "")
    return s + digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "E" + str(e)


def main(regs, entry, *freqs):
    hs, n1, rfreq = decode(regs)
    fm = rnd(rnd(F(entry)) * 1000000)
    fxtal = rnd(rnd(rnd(fm * hs) * n1) / rfreq)
    k = rnd(F(n1 * hs) / fxtal)
    print("Fosc", text15(rnd(fxtal / 1000000)))
    for f in freqs:
        v = round_even(rnd(k * int(f)) * 2 ** 28)
        print(f, "%X" % (v & (2 ** 64 - 1)) if -(2 ** 63) <= v < 2 ** 63 else "out of range")


if __name__ == "__main__":
    main(*sys.argv[1:])
