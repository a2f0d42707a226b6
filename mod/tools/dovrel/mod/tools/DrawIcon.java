package dovrel.mod.tools;

import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import javax.imageio.ImageIO;

/** Draws the mod's 128 by 128 two-colour icon: a quill-like stroke on a tile. */
public final class DrawIcon {
  private DrawIcon() {}

  public static void main(String[] args) throws IOException {
    if (args.length != 1) {
      System.err.println("usage: DrawIcon <out.png>");
      System.exit(2);
    }
    final int size = 128;
    final int ground = 0x2E5E4E; // deep green
    final int ink = 0xF2E8C9; // parchment
    BufferedImage img = new BufferedImage(size, size, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < size; y++) {
      for (int x = 0; x < size; x++) {
        // A diagonal stroke that narrows to a point, and a border.
        int d = x + y - size;
        int width = Math.max(2, (size - x) / 6);
        boolean stroke = Math.abs(d) <= width && x > 20 && x < 110;
        boolean border = x < 6 || y < 6 || x >= size - 6 || y >= size - 6;
        img.setRGB(x, y, stroke || border ? ink : ground);
      }
    }
    if (!ImageIO.write(img, "png", new File(args[0]))) {
      System.err.println("no PNG writer");
      System.exit(1);
    }
  }
}
