from spectrova.cli import main

raise SystemExit(main())
