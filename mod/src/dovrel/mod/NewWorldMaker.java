package dovrel.mod;

/** The create-world screen, which gains this through a mixin. */
public interface NewWorldMaker {
  /** Presses the screen's own create action. */
  void quillet$create();
}
