package dovrel.mod;

import java.util.List;
import java.util.UUID;

/**
 * The game as the mod's logic sees it. Each loader build implements these
 * small interfaces over the game's own classes, so that everything that needs
 * no game lives in {@link DovrelModClient} and is tested without one.
 */
public interface Game {
  /** A screen the game shows. */
  interface Screen {
    boolean isTitle();

    /** A pause screen that shows the pause menu. */
    boolean isPauseMenu();

    int width();

    void addButton(String label, int x, int y, int width, int height, Runnable onPress);
  }

  /** The create-world screen's form state. */
  interface NewWorldForm {
    void setName(String name);

    void setCreative();

    void setSurvival();
  }

  /** A player of the loaded level. */
  interface Player {
    UUID uuid();

    boolean isSpectator();

    double x();

    double y();

    double z();
  }

  /** The entry of a server being joined. */
  interface ServerEntry {
    /** May be null. */
    String name();

    /** May be null or empty. */
    String address();

    boolean isLan();

    boolean isRealm();
  }

  /** The game's own server for a single-player world. */
  interface IntegratedServer {
    boolean isPublished();

    /** Opens the world to others on a free port; whether that worked. */
    boolean publish();

    String levelName();
  }

  /** A chat component. */
  interface Component {
    /** The whole text, siblings included. */
    String text();

    /** The key when the content is a translation, else null. */
    String translationKey();

    /** The translation's arguments: components or other values. */
    List<Object> translationArgs();

    /** The click action's value when it copies to the clipboard, else null. */
    String clipboardValue();

    List<Component> siblings();
  }

  boolean finishedLoading();

  /** A loading overlay is shown. */
  boolean overlayShown();

  /** The current screen, or null. */
  Screen screen();

  /** Opens a fresh create-world screen whose back action returns to {@code backTo}. */
  void openCreateWorld(Screen backTo);

  /** Opens the world in that folder of the saves through the game's own flow. */
  void openWorld(String folder, Screen backTo);

  /** Connects from {@code from} to a server entry (kind "other"). */
  void connect(Screen from, String name, String address);

  boolean levelLoaded();

  /** Null when there is none. */
  Player ownPlayer();

  List<Player> players();

  /** Null when none runs. */
  IntegratedServer integratedServer();

  void stop();

  /** Runs the action on the game thread. */
  void execute(Runnable action);

  void showChat(String line);

  /** Leaves the world through the game's saving screen. */
  void leaveWithSaving();
}
