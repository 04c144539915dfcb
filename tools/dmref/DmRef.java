// Writes the bit-exact reference tables for tbx::dm to tests/data/dm/.
// Run from the repository root with Java 17 (not part of the build or CI):
//     java tools/dmref/DmRef.java tests/data/dm [--soak N]
//
// Java's StrictMath is fdlibm, so wherever tbx::dm follows fdlibm the expected
// value comes straight from StrictMath. Where tbx::dm deliberately differs
// (sin's two-part kernel up to pi/4, the medium-size reduction above
// 2^19*pi/2, log of negatives, exp of NaN, pow's composition and special
// cases, log10 over our log) this file computes the value by our own rules,
// using StrictMath for the fdlibm pieces. The sine/cosine port is checked
// against StrictMath on the range where both must agree, so a slip in the port
// shows up here rather than as a silently wrong table. Before writing, the run
// counts the special arguments and the ranges where tbx::dm leaves fdlibm (see
// checkCoverage) and stops without writing when one of them is thin, so the
// table keeps exercising every deviation. Any non-zero exit means: do not commit.
//
// Each line: function, argument(s) and expected result as 16 upper-case hex
// digits of the IEEE double. A NaN expected value other than
// 7FF8000000000000 for log/log10 only means "some NaN"; every other value is
// exact. The arguments come from a fixed seed, so reruns give the same files.

import java.io.IOException;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Random;

public class DmRef {
    static final long DEFAULT_NAN = 0x7FF8000000000000L;
    static final int PER_FUNCTION = 10000;

    // ---- the system's rules where they are not plain StrictMath ------------

    static double d(long bits) { return Double.longBitsToDouble(bits); }
    static long b(double x) { return Double.doubleToRawLongBits(x); }
    static int hi(double x) { return (int) (b(x) >>> 32); }
    static int lo(double x) { return (int) b(x); }
    static double words(int hi, int lo) { return d(((long) hi << 32) | (lo & 0xFFFFFFFFL)); }
    static double withHi(double x, int hi) { return words(hi, lo(x)); }
    static boolean isNaNBits(long bits) { return (bits & 0x7FFFFFFFFFFFFFFFL) > 0x7FF0000000000000L; }
    // x + x on a NaN: the same payload, made quiet.
    static long quiet(long bits) { return bits | 0x0008000000000000L; }

    static final double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
            S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
            S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
    static final double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
            C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
            C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    static final double INVPIO2 = 6.36619772367581382433e-01, PIO2_1 = 1.57079632673412561417e+00,
            PIO2_1T = 6.07710050650619224932e-11, PIO2_2 = 6.07710050630396597660e-11,
            PIO2_2T = 2.02226624879595063154e-21, PIO2_3 = 2.02226624871116645580e-21,
            PIO2_3T = 8.47842766036889956997e-32;
    static final int[] NPIO2_HW = {
        0x3FF921FB, 0x400921FB, 0x4012D97C, 0x401921FB, 0x401F6A7A, 0x4022D97C, 0x4025FDBB, 0x402921FB,
        0x402C463A, 0x402F6A7A, 0x4031475C, 0x4032D97C, 0x40346B9C, 0x4035FDBB, 0x40378FDB, 0x403921FB,
        0x403AB41B, 0x403C463A, 0x403DD85A, 0x403F6A7A, 0x40407E4C, 0x4041475C, 0x4042106C, 0x4042D97C,
        0x4043A28C, 0x40446B9C, 0x404534AC, 0x4045FDBB, 0x4046C6CB, 0x40478FDB, 0x404858EB, 0x404921FB,
    };

    static double kernelSin(double x, double y) {
        int ix = hi(x) & 0x7fffffff;
        if (ix < 0x3e400000) return x;
        double z = x * x;
        double v = z * x;
        double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
        return x - ((z * (0.5 * y - v * r) - y) - v * S1);
    }

    static double kernelCos(double x, double y) {
        int ix = hi(x) & 0x7fffffff;
        if (ix < 0x3e400000) return 1.0;
        double z = x * x;
        double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
        if (ix < 0x3FD33333) return 1.0 - (0.5 * z - (z * r - x * y));
        double qx = ix > 0x3fe90000 ? 0.28125 : words(ix - 0x00200000, 0);
        double hz = 0.5 * z - qx;
        double a = 1.0 - qx;
        return a - (hz - (z * r - x * y));
    }

    // Medium-size reduction for every finite |x| > pi/4; n saturates.
    static int reduce(double x, double[] y) {
        int hx = hi(x);
        int ix = hx & 0x7fffffff;
        double t = Math.abs(x);
        double s = t * INVPIO2 + 0.5;
        int n = s >= 2147483647.0 ? 2147483647 : (int) s;
        double fn = n;
        double r = t - fn * PIO2_1;
        double w = fn * PIO2_1T;
        if (n < 32 && ix != NPIO2_HW[n - 1]) {
            y[0] = r - w;
        } else {
            int j = ix >>> 20;
            y[0] = r - w;
            int i = j - ((hi(y[0]) >>> 20) & 0x7ff);
            if (i > 16) {
                double u = r;
                w = fn * PIO2_2;
                r = u - w;
                w = fn * PIO2_2T - ((u - r) - w);
                y[0] = r - w;
                i = j - ((hi(y[0]) >>> 20) & 0x7ff);
                if (i > 49) {
                    u = r;
                    w = fn * PIO2_3;
                    r = u - w;
                    w = fn * PIO2_3T - ((u - r) - w);
                    y[0] = r - w;
                }
            }
        }
        y[1] = (r - y[0]) - w;
        if (hx < 0) {
            y[0] = -y[0];
            y[1] = -y[1];
            return -n;
        }
        return n;
    }

    // Past the saturation of the quadrant count the kernels can reach
    // inf - inf; whatever sign the processor gives that NaN, the system
    // returns the default quiet NaN.
    static long settled(double r) { return Double.isNaN(r) ? DEFAULT_NAN : b(r); }

    static long sinPort(long bits) {
        double x = d(bits);
        int ix = hi(x) & 0x7fffffff;
        if (ix <= 0x3fe921fb) return b(kernelSin(x, 0.0));
        if (ix >= 0x7ff00000) return DEFAULT_NAN;
        double[] y = new double[2];
        switch (reduce(x, y) & 3) {
            case 0: return settled(kernelSin(y[0], y[1]));
            case 1: return settled(kernelCos(y[0], y[1]));
            case 2: return settled(-kernelSin(y[0], y[1]));
            default: return settled(-kernelCos(y[0], y[1]));
        }
    }

    static long cosPort(long bits) {
        double x = d(bits);
        int ix = hi(x) & 0x7fffffff;
        if (ix <= 0x3fe921fb) return b(kernelCos(x, 0.0));
        if (ix >= 0x7ff00000) return DEFAULT_NAN;
        double[] y = new double[2];
        switch (reduce(x, y) & 3) {
            case 0: return settled(kernelCos(y[0], y[1]));
            case 1: return settled(-kernelSin(y[0], y[1]));
            case 2: return settled(-kernelCos(y[0], y[1]));
            default: return settled(kernelSin(y[0], y[1]));
        }
    }

    static final int MEDIUM_LIMIT_HW = 0x413921fb;  // 2^19 * pi/2

    static long sinRef(long bits) {
        int ix = (int) (bits >>> 32) & 0x7fffffff;
        if (ix >= 0x7ff00000) return DEFAULT_NAN;
        if (ix <= 0x3fe921fb || ix > MEDIUM_LIMIT_HW) return sinPort(bits);
        return b(StrictMath.sin(d(bits)));
    }

    static long cosRef(long bits) {
        int ix = (int) (bits >>> 32) & 0x7fffffff;
        if (ix >= 0x7ff00000) return DEFAULT_NAN;
        if (ix > MEDIUM_LIMIT_HW) return cosPort(bits);
        return b(StrictMath.cos(d(bits)));
    }

    static long logRef(long bits) {
        if (bits < 0 && bits != 0x8000000000000000L) return DEFAULT_NAN;
        if (isNaNBits(bits)) return quiet(bits);
        return b(StrictMath.log(d(bits)));
    }

    static long expRef(long bits) {
        if (isNaNBits(bits)) return bits;
        return b(StrictMath.exp(d(bits)));
    }

    static long powRef(long xb, long yb) {
        double x = d(xb), y = d(yb);
        if (y == 0.0) return b(1.0);
        if (Double.isNaN(x) || Double.isNaN(y)) return DEFAULT_NAN;
        if (y == 1.0) return xb;
        if (y == 2.0) return b(x * x);
        if (x < 0.0) return DEFAULT_NAN;
        if (x == 0.0) return y > 0.0 ? b(0.0) : b(Double.POSITIVE_INFINITY);
        if (x == 1.0) return b(1.0);
        return b(StrictMath.exp(StrictMath.log(x) * y));
    }

    static long log10Mismatches = 0;

    static long log10Ref(long bits) {
        double v = d(bits);
        if (isNaNBits(bits)) return quiet(bits);
        if (v == 0.0) return b(Double.NEGATIVE_INFINITY);
        if (v < 0.0) return DEFAULT_NAN;
        if (Double.isInfinite(v)) return bits;
        int k = 0;
        if (v < Double.MIN_NORMAL) {
            v *= 0x1p54;
            k = -54;
        }
        int hx = hi(v);
        k += (hx >> 20) - 1023;
        int i = k < 0 ? 1 : 0;
        double m = withHi(v, (hx & 0x000fffff) | ((0x3ff - i) << 20));
        double e = k + i;
        double z = e * 3.69423907715893078616e-13 + 4.34294481903251816668e-01 * StrictMath.log(m);
        long r = b(z + e * 3.01029995663611771306e-01);
        // Over positive arguments our log is fdlibm's, so this must be fdlibm's log10.
        if (r != b(StrictMath.log10(d(bits)))) log10Mismatches++;
        return r;
    }

    // ---- arguments ---------------------------------------------------------

    static final long[] NANS = {
        0x7FF8000000000000L, 0xFFF8000000000000L, 0x7FF0000000000001L, 0xFFF0000000000001L,
        0x7FFFFFFFFFFFFFFFL, 0xFFFFFFFFFFFFFFFFL, 0x7FF4000000000000L, 0x7FF8000000000123L,
    };

    static void common(LinkedHashSet<Long> s) {
        for (long n : NANS) s.add(n);
        double[] vals = {0.0, -0.0, Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY, 1.0, -1.0, 2.0, 0.5,
            Double.MIN_VALUE, -Double.MIN_VALUE, Double.MIN_NORMAL, Math.nextDown(Double.MIN_NORMAL),
            Double.MAX_VALUE, -Double.MAX_VALUE, Math.E, Math.PI, 10.0, 0.1, 0x1p-27, 0x1p-28, -0x1p-27,
            -0x1p-28, Math.nextDown(0x1p-27), Math.nextDown(0x1p-28), Math.nextUp(1.0), Math.nextDown(1.0)};
        for (double v : vals) s.add(b(v));
    }

    static void neighbours(LinkedHashSet<Long> s, double v, int ulps) {
        long c = b(v);
        for (int i = -ulps; i <= ulps; i++) s.add(c + i);
    }

    static double uniform(Random r, double a, double bb) { return a + (bb - a) * r.nextDouble(); }

    // Random double with exponent field in [e0, e1], random mantissa and sign.
    static long randomExp(Random r, int e0, int e1, boolean signed) {
        long e = e0 + r.nextInt(e1 - e0 + 1);
        long m = r.nextLong() & 0x000FFFFFFFFFFFFFL;
        long sign = signed && r.nextBoolean() ? 0x8000000000000000L : 0;
        return sign | (e << 52) | m;
    }

    static void fill(LinkedHashSet<Long> s, Random r, java.util.function.Supplier<Long>[] gens) {
        int g = 0;
        while (s.size() < PER_FUNCTION) {
            s.add(gens[g % gens.length].get());
            g++;
        }
    }

    static List<Long> logArgs(long seed, boolean decimalPowers) {
        Random r = new Random(seed);
        LinkedHashSet<Long> s = new LinkedHashSet<>();
        common(s);
        for (int i = 0; i < 64; i++) s.add(b(Math.scalb(1.0, i * 17 - 1074)));
        if (decimalPowers) for (int k = -323; k <= 308; k++) s.add(b(Double.parseDouble("1e" + k)));
        // Edges of the short path (|f| < 2^-20), the two polynomial branches and
        // the sqrt(2) normalisation split, on a few exponents.
        int[] edges = {0xffffd, 0xffffe, 0xfffff, 0x00000, 0x00001, 0x00002, 0x6147a, 0x61479, 0x6147b,
            0x6b851, 0x6b850, 0x6b852, 0x6a09e, 0x6a09d, 0x6a09f};
        for (int e : new int[] {0x3fe, 0x3ff, 0x400, 0x001, 0x7fe, 0x200}) {
            for (int h : edges) {
                s.add(((long) ((e << 20) | h) << 32));
                s.add(((long) ((e << 20) | h) << 32) | (r.nextInt() & 0xFFFFFFFFL));
            }
        }
        @SuppressWarnings("unchecked")
        java.util.function.Supplier<Long>[] gens = new java.util.function.Supplier[] {
            () -> randomExp(r, 1, 0x7fe, false),                          // whole positive range
            () -> b(Math.pow(10.0, uniform(r, -6, 6))),                    // typical
            () -> b(uniform(r, 0.0, 4.0)),
            () -> b(1.0 + uniform(r, -1e-5, 1e-5)),                        // near 1
            () -> b(1.0 + (r.nextInt(2001) - 1000) * 0x1p-52),
            () -> r.nextLong() & 0x000FFFFFFFFFFFFFL,                      // subnormal
            () -> randomExp(r, 1, 0x7fe, false) | 0x8000000000000000L,    // negative
            () -> b(uniform(r, 0.5, 2.0)),
        };
        fill(s, r, gens);
        return new ArrayList<>(s);
    }

    static List<Long> expArgs(long seed) {
        Random r = new Random(seed);
        LinkedHashSet<Long> s = new LinkedHashSet<>();
        common(s);
        double oT = 7.09782712893383973096e+02, uT = -7.45133219101941108420e+02;
        neighbours(s, oT, 4);
        neighbours(s, uT, 4);
        for (double v : new double[] {709.79, -745.14, 709.78, -745.13, 1e-10, -1e-10, 700.0, -700.0,
                 -708.0, -707.7, -708.4, -1021 * Math.log(2), -1022 * Math.log(2), 1e300, -1e300})
            neighbours(s, v, 2);
        // High-word thresholds: 0.5 ln2, 1.5 ln2, 2^-28, 709.78.
        for (int h : new int[] {0x3fd62e42, 0x3fd62e43, 0x3FF0A2B2, 0x3FF0A2B1, 0x3e300000, 0x3e2fffff,
                 0x40862E42, 0x40862E41}) {
            for (long sign : new long[] {0, 0x8000000000000000L}) {
                s.add(sign | ((long) h << 32));
                s.add(sign | ((long) h << 32) | 0xFFFFFFFFL);
                s.add(sign | ((long) h << 32) | (r.nextInt() & 0xFFFFFFFFL));
            }
        }
        for (int k = -1080; k <= 1030; k++) s.add(b(k * 0.6931471805599453));
        @SuppressWarnings("unchecked")
        java.util.function.Supplier<Long>[] gens = new java.util.function.Supplier[] {
            () -> b(uniform(r, -746.0, 710.0)),                            // whole finite range
            () -> b(uniform(r, -20.0, 20.0)),                              // typical
            () -> b(uniform(r, -1.0, 1.0)),
            () -> randomExp(r, 0x3c0, 0x409, true),                        // magnitudes 2^-63..2^10
            () -> b(uniform(r, -746.0, -707.0)),                           // subnormal results
            () -> randomExp(r, 0x3b0, 0x3e2, true),                        // |x| < 2^-28
            () -> randomExp(r, 0, 0x7fe, true),                            // anything
        };
        fill(s, r, gens);
        return new ArrayList<>(s);
    }

    // Arguments up to pi/4 where the two-part sine kernel and fdlibm's sine
    // part ways; random ones hit this about once in a thousand, too rarely for
    // the table to catch a port that slipped back to the one-part form.
    static void sineKernelDeviations(LinkedHashSet<Long> s, Random r, int wanted) {
        for (int found = 0; found < wanted;) {
            long a = randomExp(r, 0x3e4, 0x3fe, true);
            if ((int) (a >>> 32 & 0x7fffffff) > 0x3fe921fb) continue;
            if (sinPort(a) != b(StrictMath.sin(d(a))) && s.add(a)) found++;
        }
    }

    static List<Long> trigArgs(long seed, boolean sine) {
        Random r = new Random(seed);
        LinkedHashSet<Long> s = new LinkedHashSet<>();
        common(s);
        if (sine) sineKernelDeviations(s, r, 300);
        for (long sign : new long[] {0, 0x8000000000000000L}) {
            // pi/4, 2^-27, kernel_cos's 0.3 and 0.78125 splits, 2^19*pi/2 and the
            // point where the quadrant count saturates.
            for (long c : new long[] {0x3FE921FB00000000L, 0x3FE921FB54442D18L, 0x3FE921FBFFFFFFFFL,
                     0x3FE921FC00000000L, 0x3E40000000000000L, 0x3E3FFFFFFFFFFFFFL, 0x3FD3333300000000L,
                     0x3FD3333400000000L, 0x3FE9000000000000L, 0x3FE9000000000001L, 0x413921FB00000000L,
                     0x413921FB54442D18L, 0x413921FBFFFFFFFFL, 0x413921FC00000000L, 0x4002D97C7F3321D2L}) {
                for (int i = -2; i <= 2; i++) s.add(sign | (c + i));
            }
            double sat = 2147483646.5 / INVPIO2;
            for (int i = -3; i <= 3; i++) s.add(sign | (b(sat) + i));
            // Every double within 2^-48 of pi/2, where the reduction needs its third step.
            for (int i = -24; i <= 24; i++) s.add(sign | (0x3FF921FB54442D18L + i));
        }
        for (double v : new double[] {1e-9, 3.37e9, 3.38e9, 1e10, 1e22, 1e300, 823550.0, 823551.0, 1e6, 1e9})
            neighbours(s, v, 1);
        // Near multiples of pi/2, where cancellation forces the later steps.
        for (int n = 1; n <= 300; n++) {
            double c = n * (Math.PI / 2);
            neighbours(s, c, 2);
            s.add(b(-c));
        }
        for (int q = 0; q < 200; q++) {
            double c = (1 + r.nextInt(2000000000)) * (Math.PI / 2);
            neighbours(s, c, 1);
        }
        @SuppressWarnings("unchecked")
        java.util.function.Supplier<Long>[] gens = new java.util.function.Supplier[] {
            () -> b(uniform(r, -Math.PI / 4, Math.PI / 4)),                // unreduced
            () -> b(uniform(r, -2 * Math.PI, 2 * Math.PI)),                // typical
            () -> b(uniform(r, -100.0, 100.0)),
            () -> b(uniform(r, -823550.0, 823550.0)),                      // medium range
            () -> randomExp(r, 0x3e0, 0x412, true),                        // 2^-31 .. 2^19
            () -> b(uniform(r, -4e9, 4e9)),                                // beyond fdlibm's medium range
            () -> randomExp(r, 0x413, 0x7fe, true),                        // huge
            () -> randomExp(r, 0, 0x3e3, true),                            // tiny
        };
        fill(s, r, gens);
        return new ArrayList<>(s);
    }

    static List<long[]> powArgs(long seed) {
        Random r = new Random(seed);
        LinkedHashSet<String> seen = new LinkedHashSet<>();
        List<long[]> out = new ArrayList<>();
        java.util.function.BiConsumer<Long, Long> add = (x, y) -> {
            if (seen.add(x + "," + y)) out.add(new long[] {x, y});
        };
        double[] xs = {0.0, -0.0, 1.0, -1.0, 2.0, -2.0, 0.5, -0.5, 3.0, -8.0, 10.0, Math.E,
            Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY, Double.MIN_VALUE, -Double.MIN_VALUE,
            Double.MAX_VALUE, Math.nextUp(1.0), Math.nextDown(1.0), 1e-300};
        double[] ys = {0.0, -0.0, 1.0, -1.0, 2.0, -2.0, 0.5, -0.5, 3.0, 1.0 / 3.0, -3.0, 10.0,
            Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY, 1e300, -1e300, Double.MIN_VALUE, 1024.0,
            -1075.0, Math.nextUp(2.0), Math.nextDown(1.0)};
        List<Long> xb = new ArrayList<>(), yb = new ArrayList<>();
        for (double v : xs) xb.add(b(v));
        for (double v : ys) yb.add(b(v));
        for (long n : NANS) {
            xb.add(n);
            yb.add(n);
        }
        for (long x : xb)
            for (long y : yb) add.accept(x, y);
        // Bases that the table answers before any logarithm: zeros and one.
        for (int i = 0; i < 100; i++) {
            long y = i % 2 == 0 ? b(uniform(r, -1000.0, 1000.0)) : randomExp(r, 0, 0x7fe, true);
            add.accept(b(0.0), y);
            add.accept(b(-0.0), y);
            add.accept(b(1.0), y);
        }
        while (out.size() < PER_FUNCTION) {
            switch (out.size() % 8) {
                case 0: add.accept(b(uniform(r, 0.0, 100.0)), b(uniform(r, -10.0, 10.0))); break;
                case 1: add.accept(b(Math.pow(10, uniform(r, -5, 5))), b(uniform(r, -3.0, 3.0))); break;
                case 2: add.accept(randomExp(r, 0, 0x7fe, false), b(uniform(r, -2.0, 2.0))); break;
                case 3: add.accept(b(1.0 + uniform(r, -1e-6, 1e-6)), b(uniform(r, -1e8, 1e8))); break;
                case 4: add.accept(b(uniform(r, 1.0, 1e10)), b(uniform(r, -80.0, 80.0))); break;
                case 5: add.accept(b(-uniform(r, 0.0, 100.0)), b(r.nextInt(21) - 10)); break;
                case 6: add.accept(b(uniform(r, 0.0, 4.0)), b(r.nextInt(41) - 20)); break;
                default: add.accept(b(uniform(r, 0.5, 2.0)), b(uniform(r, 0.0, 1.0))); break;
            }
        }
        return out;
    }

    // ---- coverage ----------------------------------------------------------
    // A table is only worth its size if it holds the special arguments and the
    // ranges where the system leaves fdlibm; a change to the argument
    // generators that drops one of them stops the run instead of passing quietly.

    interface Pred { boolean test(long a); }

    static final List<String> coverageGaps = new ArrayList<>();

    static void need(String fn, String what, List<Long> args, int min, Pred p) {
        int n = 0;
        for (long a : args) if (p.test(a)) n++;
        System.err.printf("  %-6s %-44s %5d%n", fn, what, n);
        if (n < min) coverageGaps.add(fn + ": " + what + " has " + n + ", wants " + min);
    }

    static boolean nan(long a) { return isNaNBits(a); }
    static boolean neg(long a) { return a < 0; }
    static int hw(long a) { return (int) (a >>> 32) & 0x7fffffff; }
    static double mag(long a) { return Math.abs(d(a)); }

    static final double SATURATION = 2147483646.5 / INVPIO2;  // about 3.3733e9

    static void unaryCoverage(String fn, List<Long> args, Fn ref) {
        need(fn, "NaN arguments with the sign bit set", args, 3, a -> nan(a) && neg(a));
        need(fn, "NaN arguments with the sign bit clear", args, 3, a -> nan(a) && !neg(a));
        need(fn, "signalling NaN arguments", args, 2, a -> nan(a) && (a & 0x0008000000000000L) == 0);
        need(fn, "+inf and -inf", args, 2, a -> (a & 0x7FFFFFFFFFFFFFFFL) == 0x7FF0000000000000L);
        need(fn, "+0 and -0", args, 2, a -> (a & 0x7FFFFFFFFFFFFFFFL) == 0);
        need(fn, "subnormal arguments", args, 4, a -> hw(a) < 0x00100000 && (a & 0x7FFFFFFFFFFFFFFFL) != 0);
        need(fn, "negative finite arguments", args, 300, a -> neg(a) && !nan(a) && !Double.isInfinite(d(a)));
    }

    static void checkCoverage(List<Long> log, List<Long> exp, List<Long> sin, List<Long> cos, List<Long> log10,
                              List<long[]> pow) {
        System.err.println("coverage:");
        unaryCoverage("log", log, DmRef::logRef);
        need("log", "results differing from StrictMath.log", log, 300,
            a -> logRef(a) != b(StrictMath.log(d(a))) && !(nan(a) && !neg(a)));
        need("log", "short path near 1 (|f| < 2^-20)", log, 100,
            a -> !neg(a) && Math.abs(d(a) - 1.0) < 0x1p-20 && d(a) != 1.0);

        unaryCoverage("exp", exp, DmRef::expRef);
        need("exp", "NaN arguments (returned unchanged)", exp, 6, a -> nan(a) && expRef(a) == a);
        need("exp", "finite arguments above the overflow threshold", exp, 20,
            a -> !neg(a) && d(a) > 7.09782712893383973096e+02 && !Double.isInfinite(d(a)));
        need("exp", "finite arguments below the underflow threshold", exp, 20,
            a -> d(a) < -7.45133219101941108420e+02 && !Double.isInfinite(d(a)));
        need("exp", "subnormal results (k below -1021)", exp, 200,
            a -> { double v = d(expRef(a)); return v > 0 && v < Double.MIN_NORMAL; });
        need("exp", "|x| < 2^-28, nonzero", exp, 100, a -> !nan(a) && hw(a) < 0x3e300000 && mag(a) != 0);
        need("exp", "0.5 ln2 < |x| < 1.5 ln2 (k = +/-1)", exp, 100,
            a -> !nan(a) && hw(a) > 0x3fd62e42 && hw(a) < 0x3FF0A2B2);

        for (int t = 0; t < 2; t++) {
            String fn = t == 0 ? "sin" : "cos";
            List<Long> args = t == 0 ? sin : cos;
            Fn ref = t == 0 ? DmRef::sinRef : DmRef::cosRef;
            java.util.function.DoubleUnaryOperator fd = t == 0 ? StrictMath::sin : StrictMath::cos;
            unaryCoverage(fn, args, ref);
            need(fn, "|x| < 2^-27", args, 20, a -> !nan(a) && hw(a) < 0x3e400000);
            need(fn, "2^-27 <= |x| <= pi/4", args, 500, a -> hw(a) >= 0x3e400000 && hw(a) <= 0x3fe921fb);
            need(fn, "pi/4 < |x| <= 2^19 pi/2 (fdlibm's own reduction)", args, 2000,
                a -> hw(a) > 0x3fe921fb && hw(a) <= MEDIUM_LIMIT_HW);
            need(fn, "2^19 pi/2 < |x| < saturation", args, 500,
                a -> hw(a) > MEDIUM_LIMIT_HW && mag(a) < SATURATION);
            need(fn, "  of which differ from StrictMath", args, 300,
                a -> hw(a) > MEDIUM_LIMIT_HW && mag(a) < SATURATION && ref.apply(a) != b(fd.applyAsDouble(d(a))));
            need(fn, "finite |x| >= saturation (quadrant count 2147483647)", args, 500,
                a -> hw(a) < 0x7ff00000 && mag(a) >= SATURATION);
            // The sine's kernels overflow to an infinity there, the cosine's
            // reach inf - inf.
            if (t == 1)
                need(fn, "  of which give the default NaN", args, 20,
                    a -> hw(a) < 0x7ff00000 && mag(a) >= SATURATION && ref.apply(a) == DEFAULT_NAN);
            need(fn, "  of which give a value outside [-1, 1]", args, 20,
                a -> hw(a) < 0x7ff00000 && mag(a) >= SATURATION && Math.abs(d(ref.apply(a))) > 1.0);
            need(fn, "within 2 ulps of n pi/2 (later reduction steps)", args, 500,
                a -> { double v = mag(a); long n = Math.round(v / (Math.PI / 2));
                       return n >= 1 && n <= 300 && Math.abs(b(v) - b(n * (Math.PI / 2))) <= 2; });
        }
        need("sin", "|x| <= pi/4 where the two-part kernel leaves fdlibm", sin, 200,
            a -> hw(a) <= 0x3fe921fb && sinRef(a) != b(StrictMath.sin(d(a))));

        unaryCoverage("log10", log10, DmRef::log10Ref);
        need("log10", "exact powers of ten", log10, 600, a -> {
            double v = d(a);
            if (!(v > 0) || Double.isInfinite(v)) return false;
            String e = String.format("%.0e", v);
            return Double.parseDouble(e) == v && e.startsWith("1e");
        });

        List<Long> px = new ArrayList<>(), py = new ArrayList<>();
        for (long[] p : pow) { px.add(p[0]); py.add(p[1]); }
        String[] rows = {"y is +0 or -0 (also for NaN x)", "x or y NaN", "y is 1", "y is 2",
            "x negative or -inf, other y", "x is +0 or -0", "x is 1", "exp(log(x) y)"};
        int[] count = new int[rows.length];
        int nanXZeroY = 0, negWholeY = 0, composedOff = 0;
        for (long[] p : pow) {
            double x = d(p[0]), y = d(p[1]);
            int row = y == 0.0 ? 0 : Double.isNaN(x) || Double.isNaN(y) ? 1 : y == 1.0 ? 2 : y == 2.0 ? 3
                : x < 0.0 ? 4 : x == 0.0 ? 5 : x == 1.0 ? 6 : 7;
            count[row]++;
            if (row == 0 && Double.isNaN(x)) nanXZeroY++;
            if (row == 4 && y == Math.rint(y) && !Double.isInfinite(y)) negWholeY++;
            if (row == 7 && powRef(p[0], p[1]) != b(StrictMath.pow(x, y))) composedOff++;
        }
        int[] mins = {30, 100, 20, 20, 200, 40, 20, 5000};
        for (int i = 0; i < rows.length; i++) {
            System.err.printf("  %-6s %-44s %5d%n", "pow", rows[i], count[i]);
            if (count[i] < mins[i]) coverageGaps.add("pow: " + rows[i] + " has " + count[i]);
        }
        System.err.printf("  %-6s %-44s %5d%n", "pow", "NaN x with y = +/-0", nanXZeroY);
        System.err.printf("  %-6s %-44s %5d%n", "pow", "negative x with a whole y", negWholeY);
        System.err.printf("  %-6s %-44s %5d%n", "pow", "composition differing from StrictMath.pow", composedOff);
        if (nanXZeroY < 10) coverageGaps.add("pow: NaN x with zero y");
        if (negWholeY < 100) coverageGaps.add("pow: negative x with a whole y");
        if (composedOff < 1000) coverageGaps.add("pow: composition differing from StrictMath.pow");
    }

    // ---- output ------------------------------------------------------------

    interface Fn { long apply(long bits); }

    static void write(Path dir, String name, List<Long> args, Fn f) throws IOException {
        try (PrintWriter w = new PrintWriter(Files.newBufferedWriter(dir.resolve(name + ".txt"), StandardCharsets.US_ASCII))) {
            w.print("# tbx::dm reference: function, argument, expected result (IEEE double bits)\n");
            for (long a : args) w.printf("%s %016X %016X\n", name, a, f.apply(a));
        }
        System.err.printf("%s: %d entries%n", name, args.size());
    }

    public static void main(String[] argv) throws IOException {
        Path dir = Path.of(argv.length > 0 ? argv[0] : "tests/data/dm");
        Files.createDirectories(dir);

        List<Long> trig = trigArgs(0x5EEDL + 3, true);
        List<Long> trigCos = trigArgs(0x5EEDL + 4, false);
        // The port of the reduction and kernels must reproduce fdlibm wherever
        // the system claims to: cosine up to 2^19*pi/2, sine above pi/4 up to it.
        // "--soak N" adds N random medium-range arguments to this check.
        List<Long> checked = new ArrayList<>(trig);
        checked.addAll(trigCos);
        if (argv.length > 2 && argv[1].equals("--soak")) {
            Random r = new Random(42);
            for (long i = Long.parseLong(argv[2]); i > 0; i--) {
                switch ((int) (i % 3)) {
                    case 0: checked.add(b(uniform(r, -823550.0, 823550.0))); break;
                    case 1: checked.add(randomExp(r, 0x3e0, 0x412, true)); break;
                    default: checked.add(b((1 + r.nextInt(524288)) * (Math.PI / 2)) + r.nextInt(9) - 4); break;
                }
            }
        }
        int sinChecked = 0, sinBad = 0, cosChecked = 0, cosBad = 0, sinSmallDiff = 0, sinSmall = 0;
        for (long a : checked) {
            int ix = (int) (a >>> 32) & 0x7fffffff;
            if (ix >= 0x7ff00000 || ix > MEDIUM_LIMIT_HW) continue;
            cosChecked++;
            if (cosPort(a) != b(StrictMath.cos(d(a)))) {
                cosBad++;
                System.err.printf("cos port differs at %016X%n", a);
            }
            if (ix > 0x3fe921fb) {
                sinChecked++;
                if (sinPort(a) != b(StrictMath.sin(d(a)))) {
                    sinBad++;
                    System.err.printf("sin port differs at %016X%n", a);
                }
            } else {
                sinSmall++;
                if (sinPort(a) != b(StrictMath.sin(d(a)))) sinSmallDiff++;
            }
        }
        System.err.printf("port check: cos %d/%d differ, sin %d/%d differ; sin up to pi/4 differs from fdlibm in %d of %d%n",
            cosBad, cosChecked, sinBad, sinChecked, sinSmallDiff, sinSmall);

        if (cosBad != 0 || sinBad != 0) System.exit(1);

        List<Long> logA = logArgs(0x5EEDL + 1, false), expA = expArgs(0x5EEDL + 2);
        List<Long> log10A = logArgs(0x5EEDL + 5, true);
        List<long[]> pw = powArgs(0x5EEDL + 6);
        checkCoverage(logA, expA, trig, trigCos, log10A, pw);
        if (!coverageGaps.isEmpty()) {
            for (String g : coverageGaps) System.err.println("coverage gap: " + g);
            System.exit(1);
        }

        write(dir, "log", logA, DmRef::logRef);
        write(dir, "exp", expA, DmRef::expRef);
        write(dir, "sin", trig, DmRef::sinRef);
        write(dir, "cos", trigCos, DmRef::cosRef);
        write(dir, "log10", log10A, DmRef::log10Ref);
        System.err.printf("log10 decomposition vs StrictMath.log10: %d differ%n", log10Mismatches);

        try (PrintWriter w = new PrintWriter(Files.newBufferedWriter(dir.resolve("pow.txt"), StandardCharsets.US_ASCII))) {
            w.print("# tbx::dm reference: function, x, y, expected result (IEEE double bits)\n");
            for (long[] p : pw) w.printf("pow %016X %016X %016X\n", p[0], p[1], powRef(p[0], p[1]));
        }
        System.err.printf("pow: %d entries%n", pw.size());
        if (log10Mismatches != 0) System.exit(1);
    }
}
