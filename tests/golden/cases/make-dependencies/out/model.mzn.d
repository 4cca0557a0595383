model.mzn: main.plz
