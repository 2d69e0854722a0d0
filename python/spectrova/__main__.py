from spectrova.launch import main

raise SystemExit(main())
