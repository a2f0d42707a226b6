package dovrel.mod;

import java.util.List;
import java.util.Properties;

/** The launch's properties, and what tell sends. */
public final class PropertiesTest {
  private PropertiesTest() {}

  static Properties props(String... kv) {
    Properties p = new Properties();
    for (int i = 0; i < kv.length; i += 2) p.setProperty(kv[i], kv[i + 1]);
    return p;
  }

  static String fields() {
    return "new=" + DovrelModClient.openNewWorld + " name=" + DovrelModClient.newName
        + " mode=" + DovrelModClient.NEW_MODE + " make=" + DovrelModClient.makeNew
        + " port=" + DovrelModClient.PORT + " invite=" + DovrelModClient.INVITE
        + " host=" + DovrelModClient.HOST + " wait=" + DovrelModClient.waitForGo
        + " shared=" + DovrelModClient.SHARED;
  }

  public static void main(String[] args) throws Exception {
    String[][] table = {
      {"", "new=false name=null mode= make=false port=null invite=false host=false wait=false shared=false"},
      {"dovrel.newworld=true,dovrel.newworld.name=My World,dovrel.newworld.mode=creative,dovrel.newworld.make=TRUE",
       "new=true name=My World mode=creative make=true port=null invite=false host=false wait=false shared=false"},
      {"dovrel.port=51234,dovrel.invite=True,dovrel.host=true,dovrel.wait=true,dovrel.shared=true",
       "new=false name=null mode= make=false port=51234 invite=true host=true wait=true shared=true"},
      {"dovrel.newworld=yes,dovrel.host=1,dovrel.wait=,dovrel.shared=false,dovrel.newworld.name=",
       "new=false name= mode= make=false port=null invite=false host=false wait=false shared=false"},
    };
    for (String[] row : table) {
      Properties p = new Properties();
      for (String kv : row[0].split(",")) {
        if (kv.isEmpty()) continue;
        int eq = kv.indexOf('=');
        p.setProperty(kv.substring(0, eq), kv.substring(eq + 1));
      }
      DovrelModClient.readProperties(p);
      Check.eq(row[1], fields(), "properties " + row[0]);
    }

    // The class reads the JVM's own properties when it loads.
    Check.eq(System.getProperty("dovrel.port"), DovrelModClient.PORT, "loaded from the JVM");

    new FakeGame();
    try (FakeListener l = new FakeListener()) {
      // Values are form-encoded in UTF-8; no browser headers are sent.
      DovrelModClient.tell("/invite?world=" + DovrelModClient.enc("My World é&x=1"));
      List<String> seen = l.await(1);
      Check.eq(List.of("/invite?world=My+World+%C3%A9%26x%3D1"), seen, "encoded");
      String names = String.join(";", l.headerNames()).toLowerCase();
      Check.yes(!names.contains("origin") && !names.contains("sec-fetch"), "no browser headers");
      Check.yes(names.contains("host"), "a host header " + names);

      // then runs after the answer, and after a failure too.
      Object done = new Object();
      boolean[] ran = new boolean[2];
      DovrelModClient.tell("/ready?at=title", () -> {
        synchronized (done) {
          ran[0] = true;
          done.notifyAll();
        }
      });
      String port = DovrelModClient.PORT;
      DovrelModClient.PORT = "1"; // nobody listens there
      DovrelModClient.tell("/ready?at=world", () -> {
        synchronized (done) {
          ran[1] = true;
          done.notifyAll();
        }
      });
      synchronized (done) {
        long until = System.currentTimeMillis() + 10000;
        while (!(ran[0] && ran[1]) && System.currentTimeMillis() < until) done.wait(50);
      }
      Check.yes(ran[0], "then after an answer");
      Check.yes(ran[1], "then after a failure");

      // A port that makes no address: dropped, and then does not run.
      DovrelModClient.PORT = "not a port";
      boolean[] bad = new boolean[1];
      DovrelModClient.tell("/ready", () -> bad[0] = true);
      // No port at all: nothing is sent.
      DovrelModClient.PORT = null;
      DovrelModClient.tell("/ready?at=title", () -> bad[0] = true);
      DovrelModClient.PORT = port;
      l.clear();
      Check.eq(List.of(), l.settle(), "nothing sent without a port");
      Check.yes(!bad[0], "then not run when nothing was sent");
    }
    Check.done();
  }
}
