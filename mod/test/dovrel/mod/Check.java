package dovrel.mod;

import java.util.Objects;

/** A tiny check helper for the test mains: counts, reports, exits. */
final class Check {
  private static int passed;
  private static int failed;

  private Check() {}

  static void eq(Object want, Object got, String what) {
    if (Objects.equals(want, got)) {
      passed++;
    } else {
      failed++;
      System.out.println("FAIL " + what + ": want <" + want + "> got <" + got + ">");
    }
  }

  /** The same items in any order: requests sent at once may arrive in any order. */
  static void same(java.util.List<?> want, java.util.List<?> got, String what) {
    java.util.List<String> a = new java.util.ArrayList<>();
    java.util.List<String> b = new java.util.ArrayList<>();
    for (Object o : want) a.add(String.valueOf(o));
    for (Object o : got) b.add(String.valueOf(o));
    java.util.Collections.sort(a);
    java.util.Collections.sort(b);
    eq(a, b, what);
  }

  static void yes(boolean cond, String what) {
    eq(true, cond, what);
  }

  /** Prints the closing line and exits 1 when anything failed. */
  static void done() {
    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}
