all model: input.plz colours.plz
