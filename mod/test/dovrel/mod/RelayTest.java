package dovrel.mod;

import java.util.ArrayList;
import java.util.List;
import java.util.Properties;

/** The relay mod's address line: found, reported by the host, always hidden. */
public final class RelayTest {
  private RelayTest() {}

  static final class Text implements Game.Component {
    String text = "";
    String key;
    List<Object> args = new ArrayList<>();
    String clip;
    List<Game.Component> siblings = new ArrayList<>();

    static Text of(String s) {
      Text t = new Text();
      t.text = s;
      return t;
    }

    static Text key(String k, Object... args) {
      Text t = new Text();
      t.key = k;
      t.args.addAll(List.of(args));
      return t;
    }

    Text with(Game.Component... s) {
      siblings.addAll(List.of(s));
      return this;
    }

    @Override
    public String text() {
      return text;
    }

    @Override
    public String translationKey() {
      return key;
    }

    @Override
    public List<Object> translationArgs() {
      return args;
    }

    @Override
    public String clipboardValue() {
      return clip;
    }

    @Override
    public List<Game.Component> siblings() {
      return siblings;
    }
  }

  public static void main(String[] args) throws Exception {
    String domain = RelaySettings.DOMAINS[0];
    String own = RelaySettings.DOMAINS[1];
    String key = DovrelModClient.RELAY_KEY;

    Text clip = Text.of("[copy]");
    clip.clip = "from-clip.eu." + own;
    Text early = Text.of("first.a." + domain);
    Object[][] table = {
      // message, hidden, address reported by the host
      {Text.of("Hello there"), false, null},
      {Text.of("Domain assigned: fake." + domain), false, null}, // no key: a plain line
      {Text.key(key, Text.of("quick-fox.eu." + domain)), true, "quick-fox.eu." + domain},
      {Text.of("").with(Text.of("x").with(Text.key(key, "arg-text.us." + own))), true, "arg-text.us." + own},
      {Text.key(key, "[", clip), true, "from-clip.eu." + own},
      // The whole text comes before the arguments.
      {Text.key(key, Text.of("second.b." + domain)).with(early), true, "second.b." + domain},
      {withText(Text.key(key, Text.of("arg.c." + domain)), "whole.d." + domain), true, "whole.d." + domain},
      {Text.key(key, "not.a.relay.example.org"), true, null},
      {Text.key(key, domain), true, null}, // the domain alone has no label
    };
    for (int host = 0; host < 2; host++) {
      for (Object[] row : table) {
        DovrelModClient.readProperties(new Properties());
        DovrelModClient.HOST = host == 1;
        new FakeGame();
        try (FakeListener l = new FakeListener()) {
          Game.Component c = (Game.Component) row[0];
          boolean hidden = DovrelModClient.onChatMessage(c);
          Check.eq(row[1], hidden, "hidden " + row[2]);
          List<String> seen = row[2] != null && host == 1 ? l.await(1) : l.settle();
          List<String> want = row[2] != null && host == 1
              ? List.of("/hosting?addr=" + row[2]) : List.of();
          Check.eq(want, seen, "told " + row[2] + " host=" + host);
        }
      }
    }
    Check.done();
  }

  static Text withText(Text t, String s) {
    t.text = s;
    return t;
  }
}
